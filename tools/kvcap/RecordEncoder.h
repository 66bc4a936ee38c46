// kvcap record's encoding thread: the pins' reading threads hand it copies of what they received
// through a bounded queue, and it encodes and writes them. A picture that finds the queue full is
// dropped and counted, so that a slow disk or encoder costs frames, never unbounded memory.
//
// Times arrive as the stream headers carry them (100 ns on the platform clock). The recording's
// origin is the first picture: sound stamped before it is cut, sound that starts after it is led
// in with silence, and with a length set nothing at or past origin + length is written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/kvcap/RecordMuxer.h"

namespace kvcap {

struct RecordEncoderTotals {
    std::uint64_t framesCaptured = 0;  // pictures inside the recording
    std::uint64_t framesLost = 0;      // by the device: steps in the picture numbers or the stamps
    std::uint64_t framesWritten = 0;
    std::uint64_t framesDropped = 0;  // the queue was full
    std::uint64_t audioDropped = 0;   // sound buffers that found the queue full
    std::uint64_t captionsWritten = 0;
    std::uint64_t bytes = 0;  // of the file so far
    double seconds = 0;       // the last picture's time, from the origin
};

class RecordEncoder {
  public:
    // `queueFrames` pictures may wait; `length` (100 ns) ends the recording, 0 for none.
    RecordEncoder(std::unique_ptr<RecordMuxer> muxer, std::size_t queueFrames, std::int64_t length);
    ~RecordEncoder();
    RecordEncoder(const RecordEncoder&) = delete;
    RecordEncoder& operator=(const RecordEncoder&) = delete;

    // Writes the container's header and starts the thread.
    bool Start(const RecordVideoShape& video, const std::optional<RecordAudioShape>& audio,
               std::string& error);

    // From the reading threads. A picture or a sound buffer that does not fit is dropped. The
    // first picture sets the origin; `frameInterval` and the picture numbers tell lost pictures.
    void PushVideo(const std::uint8_t* data, std::size_t size, std::int64_t time, std::int64_t pictureNumber);
    // `discontinuity`: samples before this buffer were lost.
    void PushAudio(const std::uint8_t* data, std::size_t size, std::int64_t time, bool discontinuity);
    void PushCaption(std::string text, std::int64_t start, std::int64_t duration);

    // Both streams have passed origin + length (with no sound: the pictures).
    bool ReachedEnd() const { return m_videoEnded && (m_audioEnded || !m_expectAudio); }
    // The recording's origin on the platform clock, once the first picture arrived.
    std::optional<std::int64_t> Origin() const;
    RecordEncoderTotals Totals() const;
    // The first failure of the encoder or of a write; empty while none.
    std::string Failure() const;

    // Writes what is queued, drains the encoders and completes the file; false with `error`.
    bool Finish(std::string& error);

  private:
    enum class Kind { kVideo, kAudio, kCaption };
    struct Item {
        Kind kind = Kind::kVideo;
        std::vector<std::uint8_t> data;
        std::int64_t time = 0;
        std::int64_t duration = 0;
        bool discontinuity = false;
        std::string text;
    };
    void Run();
    bool Write(Item& item, std::string& error);
    bool WriteAudio(Item& item, std::string& error);

    std::unique_ptr<RecordMuxer> m_muxer;
    std::size_t m_queueFrames;
    std::int64_t m_length;
    bool m_expectAudio = false;
    std::atomic<bool> m_videoEnded{false};
    std::atomic<bool> m_audioEnded{false};

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    std::size_t m_queuedFrames = 0;
    std::size_t m_queuedAudio = 0;
    bool m_closing = false;
    RecordEncoderTotals m_totals;
    std::string m_failure;
    std::optional<std::int64_t> m_origin;
    std::int64_t m_lastTime = 0;
    std::int64_t m_lastPicture = 0;
    std::int64_t m_frameInterval = 0;
    std::thread m_thread;

    // Encoding thread only.
    std::deque<Item> m_early;  // sound that came before the first picture
    bool m_videoStarted = false;
    std::optional<std::int64_t> m_seenOrigin;  // m_origin as of the item being written
    std::int64_t m_audioWritten = 0;           // sample frames handed over, from the origin
    bool m_audioStarted = false;
    int m_audioRate = 0;
    std::size_t m_audioBlock = 0;
};

}  // namespace kvcap
