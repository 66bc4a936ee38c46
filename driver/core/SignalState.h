// What the transfer completion tells the supervision thread, without a lock: the audio
// demultiplexer's first audio packet (which lets the thread finish the audio start) and the video
// demultiplexer's frames in split mode (which pace the input switch), and the split input the
// video demultiplexer tags frames with.
#pragma once

#include <atomic>

#include "driver/core/Device.h"
#include "driver/core/SharedFields.h"

// Audio start state (CustomAnalogVideoLockCountProperty): 0 after start-up and analog power-on,
// 1 once audio data arrived, 2 once the supervision thread has started the audio.
inline constexpr ULONG AUDIO_START_WAITING = 0;
inline constexpr ULONG AUDIO_START_DATA_SEEN = 1;
inline constexpr ULONG AUDIO_START_DONE = 2;

// The audio demultiplexer saw audio data: the first call after a power-on moves the state to 1
// and returns true.
inline bool NoteAudioData(CDevice* pDevice) {
    ULONG expected = AUDIO_START_WAITING;
    return std::atomic_ref<ULONG>(pDevice->CustomAnalogVideoLockCountProperty)
        .compare_exchange_strong(expected, AUDIO_START_DATA_SEEN, std::memory_order_relaxed);
}

// The video demultiplexer completed a frame in split mode; returns the frames since the switch.
inline ULONG CountSplitFrame(CDevice* pDevice) {
    return std::atomic_ref<ULONG>(pDevice->CustomAnalogVideoDropCountProperty)
               .fetch_add(1, std::memory_order_relaxed) +
           1;
}

// Frames completed since the last input switch; the two after a switch are discarded.
inline ULONG SplitFramesSinceSwitch(const CDevice* pDevice) {
    return LoadShared(pDevice->CustomAnalogVideoDropCountProperty);
}

// The split input (0 or 1) the current frames come from.
inline ULONG CurrentSplitInput(const CDevice* pDevice) {
    return LoadShared(pDevice->CustomAnalogVideoInputProperty);
}
