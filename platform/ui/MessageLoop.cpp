// Timers and posted messages, delivered by the message loop of the thread that owns the window.
#include "platform/ui/MessageLoop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/kernel/Clock.h"
#include "platform/ui/WindowObject.h"

namespace {

// A timer belongs to the thread that owned its window when the timer was set, and only that
// thread's loop fires it.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    LONGLONG period;  // 100 ns units
    // The absolute time of the next tick, in the same 100 ns units as Now100ns.
    LONGLONG due;
    std::thread::id thread;
};

std::mutex g_loopLock;
std::condition_variable g_posted;  // a message was posted (or a quit asked) for some thread
std::vector<Timer> g_timers;
// One posted-message queue per thread, created on first use by operator[].
std::map<std::thread::id, std::deque<MSG>> g_queues;
// Set only by PostQuitMessage on this thread; loops on other threads never see it.
thread_local bool t_quit = false;

constexpr LONGLONG k100nsPerMs = 10'000;

// The next message of this thread: a posted one, else a due timer (rescheduled a period after
// now, so a late loop gets one tick, not a burst). False when nothing is due.
bool Next(MSG& message, LONGLONG now) {
    std::lock_guard guard(g_loopLock);
    // Posted messages always take precedence over timers.
    auto& queue = g_queues[std::this_thread::get_id()];
    if (!queue.empty()) {
        message = queue.front();
        queue.pop_front();
        return true;
    }
    Timer* due = nullptr;
    // Of the timers that are due, the one due earliest fires first.
    for (Timer& timer : g_timers) {
        if (timer.thread == std::this_thread::get_id() && timer.due <= now &&
            (!due || timer.due < due->due)) {
            due = &timer;
        }
    }
    if (!due) {
        return false;
    }
    due->due = now + due->period;
    message = MSG{due->hwnd, WM_TIMER, due->id, 0};
    return true;
}

// Delivers what is due at the start of the pass, checking `done` after each message.
int Pass(const std::function<bool()>* done, bool& finished) {
    // now stays fixed for the whole pass. A timer that comes up a second time ends the pass
    // instead of firing again.
    const LONGLONG now = kv::clock::Now100ns();
    std::vector<std::pair<HWND, UINT_PTR>> fired;
    int count = 0;
    MSG message{};
    while (Next(message, now)) {
        if (message.message == WM_TIMER) {
            const std::pair<HWND, UINT_PTR> key{message.hwnd, message.wParam};
            if (std::find(fired.begin(), fired.end(), key) != fired.end()) {
                break;
            }
            fired.push_back(key);
        }
        // Delivered synchronously. Next holds the loop lock only during its own call, so the
        // handler runs without it.
        SendMessageW(message.hwnd, message.message, message.wParam, message.lParam);
        ++count;
        // Quit and done are checked after each message, so the pass stops right after the message
        // that satisfied them.
        if (t_quit || (done && *done && (*done)())) {
            finished = true;
            break;
        }
    }
    return count;
}

}  // namespace

namespace kv::ui::detail {

void ForgetWindowMessages(HWND hwnd) {
    std::lock_guard guard(g_loopLock);
    // Drops the window's timers and removes its pending posted messages from every thread's queue.
    std::erase_if(g_timers, [hwnd](const Timer& timer) { return timer.hwnd == hwnd; });
    for (auto& [thread, queue] : g_queues) {
        std::erase_if(queue, [hwnd](const MSG& message) { return message.hwnd == hwnd; });
    }
}

}  // namespace kv::ui::detail

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    // Accepts only a live window and no callback; a call with a TIMERPROC returns 0.
    if (!kv::ui::detail::Live(hwnd) || proc) {
        return 0;
    }
    // As the platform does, a period below 10 ms is taken as 10 ms.
    const LONGLONG period = std::max<LONGLONG>(elapse, 10) * k100nsPerMs;
    // Example: an elapse of 250 gives a period of 2,500,000 units, first due that far from now.
    const LONGLONG due = kv::clock::Now100ns() + period;
    std::lock_guard guard(g_loopLock);
    for (Timer& timer : g_timers) {
        // Setting an existing (window, id) timer again replaces its period and restarts it from
        // now.
        if (timer.hwnd == hwnd && timer.id == id) {
            timer.period = period;
            timer.due = due;
            // An id of 0 is reported as 1, but the timer is stored and matched under 0.
            return id == 0 ? 1 : id;
        }
    }
    g_timers.push_back(Timer{hwnd, id, period, due, hwnd->thread});
    // Wakes every waiting loop, so each one recomputes its wait.
    g_posted.notify_all();
    return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard guard(g_loopLock);
    const auto removed =
        std::erase_if(g_timers, [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; });
    return removed > 0 ? TRUE : FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!kv::ui::detail::Live(hwnd)) {
        return FALSE;
    }
    std::lock_guard guard(g_loopLock);
    // The message is queued for the thread that owns the window, whichever thread posts it.
    g_queues[hwnd->thread].push_back(MSG{hwnd, message, wParam, lParam});
    g_posted.notify_all();
    return TRUE;
}

namespace kv::ui {

int DispatchPending() {
    bool finished = false;
    return Pass(nullptr, finished);
}

std::optional<LONGLONG> NextTimerDue() {
    std::lock_guard guard(g_loopLock);
    std::optional<LONGLONG> next;
    for (const Timer& timer : g_timers) {
        if (timer.thread == std::this_thread::get_id() && (!next || timer.due < *next)) {
            next = timer.due;
        }
    }
    return next;
}

// Alternates passes with waits until done is true or a quit is asked. When this thread has no
// queued message and no timer left, the loop returns.
void RunMessageLoop(const std::function<bool()>& done) {
    t_quit = false;
    for (;;) {
        bool finished = false;
        Pass(&done, finished);
        if (finished || t_quit || (done && done())) {
            break;
        }
        // The queue is checked again under the lock, so a message posted after the pass is not
        // slept through.
        std::unique_lock lock(g_loopLock);
        const auto& queue = g_queues[std::this_thread::get_id()];
        if (!queue.empty()) {
            continue;
        }
        std::optional<LONGLONG> next;
        for (const Timer& timer : g_timers) {
            if (timer.thread == std::this_thread::get_id() && (!next || timer.due < *next)) {
                next = timer.due;
            }
        }
        if (!next) {
            break;
        }
        // Waits until the earliest timer of this thread is due, or until a post or a new timer
        // notifies g_posted.
        const LONGLONG wait = *next - kv::clock::Now100ns();
        if (wait > 0) {
            g_posted.wait_for(lock, kv::clock::ToReal(wait));
        }
    }
    // Cleared on exit as well, so a quit asked during this loop does not end the next one.
    t_quit = false;
}

// Dispatches for ms milliseconds, sleeping between passes until the next timer, the end time or a
// notification. Unlike RunMessageLoop, it does not return early when nothing is scheduled.
void RunMessagesFor(ULONG ms) {
    const LONGLONG end = kv::clock::Now100ns() + static_cast<LONGLONG>(ms) * k100nsPerMs;
    for (;;) {
        DispatchPending();
        const LONGLONG now = kv::clock::Now100ns();
        if (now >= end) {
            break;
        }
        LONGLONG until = end;
        if (const auto next = NextTimerDue(); next && *next < until) {
            until = *next;
        }
        std::unique_lock lock(g_loopLock);
        if (!g_queues[std::this_thread::get_id()].empty()) {
            continue;
        }
        if (until > now) {
            g_posted.wait_for(lock, kv::clock::ToReal(until - now));
        }
    }
}

void PostQuitMessage(int /*exitCode*/) {
    // Sets only this thread's flag; the exit code is not kept.
    t_quit = true;
}

}  // namespace kv::ui
