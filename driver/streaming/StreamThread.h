// The real-time stream thread of a capture pin: it hands each buffer the transfers completed to
// the kind's frame completer and returns it to the client, oldest first.
#pragma once

struct PIN_CONTEXT;

// Begin streaming: a new thread for the pin, waiting on the pin's semaphore.
void StartStreamThread(PIN_CONTEXT* pContext);
// Stop streaming: asks the thread to end, wakes it and waits for it.
void StopStreamThread(PIN_CONTEXT* pContext);
// Completes every buffer the pin still holds with no data (DataUsed 0), oldest first. The stream
// thread must not run.
void FlushPendingFrames(PIN_CONTEXT* pContext);
