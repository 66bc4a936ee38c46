// The message loop of the calling thread: delivers the messages posted to its windows and the
// timers that are due on the platform clock (kv::clock), each timer at most once per pass.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/kernel/NtTypes.h"
#include "platform/ui/Window.h"

namespace kv::ui {

// Delivers what is due now; the number of messages delivered.
int DispatchPending();
// The platform-clock time (100 ns units) when the next timer of this thread is due; nullopt with
// no timer.
std::optional<LONGLONG> NextTimerDue();
// Runs the loop until `done` answers true (checked after each message) or PostQuitMessage is
// called on this thread, sleeping (on the platform clock) between due timers. Also ends when no
// timer is left and nothing is posted.
void RunMessageLoop(const std::function<bool()>& done);
// Runs the loop for `ms` of the platform clock from now: every message posted and every timer due
// in that time is delivered (timers in time order), then it returns. For a caller that wants a
// window's first timer ticks behind it, whatever else runs.
void RunMessagesFor(ULONG ms);
// Ends this thread's RunMessageLoop after the current message.
void PostQuitMessage(int exitCode);

}  // namespace kv::ui
