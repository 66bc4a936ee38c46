/*
 * Runs one encoding thread between the capture threads and a RecordMuxer. PushVideo, PushAudio and
 * PushCaption copy each buffer into a shared queue under m_lock, and Run takes items off it in
 * arrival order and hands them to Write. Write sets every stamp relative to the first picture's
 * time, holds early sound until a picture is written, and lets WriteAudio pad or trim sound to
 * match its stamps. Start must come before any push, and Finish, which the destructor also calls,
 * empties the queue, joins the thread and completes the file; only the first failure is kept.
 */
#include "tools/kvcap/RecordEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kvcap {

namespace {

// Stamps are in 100 ns units, so this is one second; the limits below are derived from it.
constexpr std::int64_t kSecond = 10000000;
// Sound buffers that may wait: seconds of 50 ms buffers, far more than pictures take.
constexpr std::size_t kQueueAudio = 200;
// Sound stamped this far off the samples already written is a gap (or an overlap), not the
// lateness with which buffers are stamped.
constexpr std::int64_t kAudioSlack = kSecond / 2;
// A gap up to this long is filled with silence; a longer one is left as a jump.
constexpr std::int64_t kMaxSilence = 10 * kSecond;
// Sound before the first picture is held this long at most.
constexpr std::size_t kMaxEarlyAudio = 100;

}  // namespace

// A queue size of 0 is raised to 1, so at least one picture can always wait.
RecordEncoder::RecordEncoder(std::unique_ptr<RecordMuxer> muxer, std::size_t queueFrames, std::int64_t length)
    : m_muxer(std::move(muxer)), m_queueFrames(std::max<std::size_t>(queueFrames, 1)), m_length(length) {}

// Joins the thread before the members it uses are destroyed; a std::thread still joinable at
// destruction would terminate the program.
RecordEncoder::~RecordEncoder() {
    std::string ignored;
    Finish(ignored);
}

bool RecordEncoder::Start(const RecordVideoShape& video, const std::optional<RecordAudioShape>& audio,
                          std::string& error) {
    if (!m_muxer->Start(video, audio, error)) {
        return false;
    }
    // True only when the muxer actually opened a sound stream; without one, PushAudio discards
    // everything and ReachedEnd waits for the pictures alone.
    m_expectAudio = m_muxer->HasAudio();
    m_frameInterval = video.frameInterval;
    m_audioRate = audio ? audio->rate : 0;
    // Bytes per sample frame for 16-bit samples, e.g. 4 for stereo.
    m_audioBlock = audio ? static_cast<std::size_t>(audio->channels) * 2 : 0;
    // Started last, so Run sees the fields set above.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void RecordEncoder::PushVideo(const std::uint8_t* data, std::size_t size, std::int64_t time,
                              std::int64_t pictureNumber) {
    std::unique_lock lock(m_lock);
    if (m_closing) {
        return;
    }
    if (!m_origin) {
        m_origin = time;
    } else {
        // A picture at or past origin + length ends the pictures and is not counted as captured.
        if (m_length != 0 && time - *m_origin >= m_length) {
            m_videoEnded = true;
            return;
        }
        // A picture the device lost shows as a step in the picture numbers, or, where the numbers
        // went on without it, as a gap of whole frame slots in the stamps.
        std::int64_t missing = std::max<std::int64_t>(pictureNumber - m_lastPicture - 1, 0);
        if (m_frameInterval > 0) {
            // The stamp gap rounded to whole slots, less one. With a 400000 interval, a gap of
            // 1200000 gives (1200000 + 200000) / 400000 - 1 = 2 lost.
            missing = std::max(missing, (time - m_lastTime + m_frameInterval / 2) / m_frameInterval - 1);
        }
        m_totals.framesLost += static_cast<std::uint64_t>(missing);
    }
    m_lastTime = time;
    m_lastPicture = pictureNumber;
    ++m_totals.framesCaptured;
    m_totals.seconds = static_cast<double>(time - *m_origin) / kSecond;
    // The slot is reserved under the lock before copying, so concurrent pushes cannot exceed the
    // bound; the copy then runs unlocked so the reading thread does not block the others.
    if (m_queuedFrames >= m_queueFrames) {
        ++m_totals.framesDropped;
        return;
    }
    ++m_queuedFrames;
    lock.unlock();
    Item item;
    item.kind = Kind::kVideo;
    item.data.assign(data, data + size);
    item.time = time;
    lock.lock();
    m_queue.push_back(std::move(item));
    m_wake.notify_one();
}

void RecordEncoder::PushAudio(const std::uint8_t* data, std::size_t size, std::int64_t time,
                              bool discontinuity) {
    // The copy is made before taking the lock, which keeps the critical section short.
    if (!m_expectAudio) {
        return;
    }
    Item item;
    item.kind = Kind::kAudio;
    item.data.assign(data, data + size);
    item.time = time;
    item.discontinuity = discontinuity;
    std::lock_guard lock(m_lock);
    if (m_closing) {
        return;
    }
    // Sound has its own bound, so sound never takes a picture's slot.
    if (m_queuedAudio >= kQueueAudio) {
        ++m_totals.audioDropped;
        return;
    }
    ++m_queuedAudio;
    m_queue.push_back(std::move(item));
    m_wake.notify_one();
}

void RecordEncoder::PushCaption(std::string text, std::int64_t start, std::int64_t duration) {
    Item item;
    item.kind = Kind::kCaption;
    item.text = std::move(text);
    item.time = start;
    item.duration = duration;
    std::lock_guard lock(m_lock);
    if (m_closing) {
        return;
    }
    m_queue.push_back(std::move(item));
    m_wake.notify_one();
}

std::optional<std::int64_t> RecordEncoder::Origin() const {
    std::lock_guard lock(m_lock);
    return m_origin;
}

RecordEncoderTotals RecordEncoder::Totals() const {
    std::lock_guard lock(m_lock);
    return m_totals;
}

std::string RecordEncoder::Failure() const {
    std::lock_guard lock(m_lock);
    return m_failure;
}

void RecordEncoder::Run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_lock);
            // Returns only once closing is set and the queue is empty, so Finish writes everything
            // already queued.
            m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            item = std::move(m_queue.front());
            m_queue.pop_front();
            // Copied under the lock because the reading threads set m_origin; Write reads only the
            // copy.
            m_seenOrigin = m_origin;
            if (item.kind == Kind::kVideo) {
                --m_queuedFrames;
            } else if (item.kind == Kind::kAudio) {
                --m_queuedAudio;
            }
            // Failed items are still taken off the queue so the counters fall and Finish's join
            // ends.
            if (!m_failure.empty()) {
                continue;  // after a failed write nothing more is written
            }
        }
        std::string error;
        const bool ok = Write(item, error);
        std::lock_guard lock(m_lock);
        m_totals.bytes = m_muxer->Bytes();
        if (!ok && m_failure.empty()) {
            m_failure = error;
        }
    }
}

bool RecordEncoder::Write(Item& item, std::string& error) {
    if (item.kind == Kind::kAudio) {
        if (!m_videoStarted) {
            // Held until the first picture is written; a device that sends no picture at all
            // ends the recording through the stall guard, so the hold is bounded.
            if (m_early.size() < kMaxEarlyAudio) {
                m_early.push_back(std::move(item));
            }
            return true;
        }
        return WriteAudio(item, error);
    }
    if (item.kind == Kind::kCaption) {
        // A caption that ends at or before the origin, or arrives before any picture, is skipped;
        // one straddling the origin starts at 0 with its duration unchanged.
        if (!m_seenOrigin || item.time + item.duration <= *m_seenOrigin) {
            return true;
        }
        const std::int64_t start = std::max<std::int64_t>(item.time - *m_seenOrigin, 0);
        if (m_length != 0 && start >= m_length) {
            return true;
        }
        if (!m_muxer->WriteCaption(item.text, start, item.duration, error)) {
            return false;
        }
        std::lock_guard lock(m_lock);
        ++m_totals.captionsWritten;
        return true;
    }
    m_videoStarted = true;
    const std::int64_t time = item.time - *m_seenOrigin;
    if (!m_muxer->WriteVideo(item.data.data(), item.data.size(), time, error)) {
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        ++m_totals.framesWritten;
    }
    // Held sound goes out right after the first picture; WriteAudio cuts any part stamped before
    // the origin.
    while (!m_early.empty()) {
        Item early = std::move(m_early.front());
        m_early.pop_front();
        if (!WriteAudio(early, error)) {
            return false;
        }
    }
    return true;
}

bool RecordEncoder::WriteAudio(Item& item, std::string& error) {
    // Nothing is written when no sound shape was given at Start.
    if (m_audioBlock == 0 || m_audioRate <= 0) {
        return true;
    }
    const auto rate = static_cast<std::int64_t>(m_audioRate);
    std::int64_t samples = static_cast<std::int64_t>(item.data.size() / m_audioBlock);
    // Sample position the stamp stands for, e.g. 0.1 s after the origin at 48000 Hz is 1000000 *
    // 48000 / 10000000 = 4800.
    const std::int64_t stamped = (item.time - *m_seenOrigin) * rate / kSecond;
    const std::int64_t written = m_audioWritten;
    std::int64_t skip = 0;
    std::int64_t silence = 0;
    if (!m_audioStarted) {
        // The sound track starts at the origin as the pictures do.
        m_audioStarted = true;
        // The first buffer is trimmed by the samples stamped before the origin (at most the whole
        // buffer) or led in with silence up to its stamp.
        skip = stamped < 0 ? -stamped : 0;
        silence = stamped > 0 ? stamped : 0;
    } else if (item.discontinuity || std::abs(stamped - written) > kAudioSlack * rate / kSecond) {
        silence = stamped > written ? stamped - written : 0;
        skip = stamped < written ? written - stamped : 0;
        // Over 480000 samples at 48000 Hz the gap is not filled and the buffer follows straight
        // on.
        if (silence > kMaxSilence * rate / kSecond) {
            silence = 0;
        }
    }
    // The sample count at origin + length; with no length the track has no end.
    const std::int64_t end = m_length != 0 ? m_length * rate / kSecond : INT64_MAX;
    silence = std::min(silence, std::max<std::int64_t>(end - written, 0));
    if (silence > 0 && !m_muxer->WriteSilence(static_cast<std::uint64_t>(silence), error)) {
        return false;
    }
    m_audioWritten += silence;
    skip = std::min(skip, samples);
    // What remains after the skip, clamped so nothing passes the end sample.
    samples = std::min(samples - skip, std::max<std::int64_t>(end - m_audioWritten, 0));
    if (samples > 0 && !m_muxer->WriteAudio(item.data.data() + skip * static_cast<std::int64_t>(m_audioBlock),
                                            static_cast<std::size_t>(samples) * m_audioBlock, error)) {
        return false;
    }
    m_audioWritten += samples;
    if (m_audioWritten >= end) {
        // Read by ReachedEnd on other threads, hence the atomic.
        m_audioEnded = true;
    }
    return true;
}

bool RecordEncoder::Finish(std::string& error) {
    {
        std::lock_guard lock(m_lock);
        // A second call, after the thread was joined, only reports the stored outcome.
        if (m_closing && !m_thread.joinable()) {
            return m_failure.empty();
        }
        m_closing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::string finishError;
    // Called even after a failed write, so the file gets its trailer; a muxer failure is kept only
    // if nothing failed earlier.
    const bool finished = m_muxer->Finish(finishError);
    std::lock_guard lock(m_lock);
    if (!finished && m_failure.empty()) {
        m_failure = finishError;
    }
    error = m_failure;
    return m_failure.empty();
}

}  // namespace kvcap
