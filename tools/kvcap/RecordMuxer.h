// The file kvcap record writes: a container (Matroska, AVI or MP4, by the file's extension) made
// with FFmpeg's libraries, holding the encoded pictures, the sound and, in Matroska, the captions.
// Not thread-safe: one thread (the recorder's encoding thread) drives it after Open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kvcap {

struct RecordVideoShape {
    int width = 0;
    int height = 0;
    bool uyvy = false;               // packed 4:2:2 byte order: UYVY, else YUY2
    std::int64_t frameInterval = 0;  // 100 ns
    int lines = 525;                 // 525 or 625: the standard's sample aspect ratio
    bool topFieldFirst = true;       // field order of the woven pictures
};

struct RecordAudioShape {
    int rate = 0;
    int channels = 0;  // 16-bit samples
};

struct RecordMuxerOptions {
    std::string path;
    std::string codec = "ffv1";  // ffv1, rawvideo or h264
    std::string audioCodec;      // pcm or flac; empty: the container's default
    bool audio = true;
    bool subtitles = false;  // a caption track (Matroska only)
    int threads = 2;         // of the video encoder
};

class RecordMuxer {
  public:
    // Checks the options against the container and the codecs this libavcodec has, and creates
    // the file; null with `error` when one does not fit or the file cannot be created (then with
    // `fileError`). Nothing is written to it before Start.
    static std::unique_ptr<RecordMuxer> Open(const RecordMuxerOptions& options, std::string& error,
                                             bool& fileError);
    ~RecordMuxer();
    RecordMuxer(const RecordMuxer&) = delete;
    RecordMuxer& operator=(const RecordMuxer&) = delete;

    // Sets up the encoders for the negotiated formats and writes the container's header.
    bool Start(const RecordVideoShape& video, const std::optional<RecordAudioShape>& audio,
               std::string& error);
    // One packed 4:2:2 picture, its time in 100 ns from the recording's origin.
    bool WriteVideo(const std::uint8_t* picture, std::size_t size, std::int64_t time, std::string& error);
    // Interleaved 16-bit samples that continue the sound track, which starts at the origin.
    bool WriteAudio(const std::uint8_t* samples, std::size_t size, std::string& error);
    // Sample frames of silence where the device delivered none.
    bool WriteSilence(std::uint64_t samples, std::string& error);
    // A caption cue shown from `start` for `duration` (100 ns).
    bool WriteCaption(const std::string& text, std::int64_t start, std::int64_t duration, std::string& error);
    // Drains the encoders and completes the file (index, sizes): it then plays to its last frame.
    bool Finish(std::string& error);

    bool HasAudio() const;
    bool HasSubtitles() const;
    // The size of the file so far.
    std::uint64_t Bytes() const;
    // Frames and sample frames handed to the container so far.
    std::uint64_t VideoFrames() const { return m_videoFrames; }
    std::uint64_t AudioSamples() const { return m_audioSamples; }

  private:
    RecordMuxer() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::uint64_t m_videoFrames = 0;
    std::uint64_t m_audioSamples = 0;
};

// Whether this libavcodec can encode H.264, for --codec h264's error.
bool HaveH264Encoder();

}  // namespace kvcap
