// kvcap record's captions: the VBI pin's first-field units sliced with libzvbi, line 21 read as
// EIA-608 closed captions (CC1) into caption lines with their times, and the copy-protection words
// of the VBI (CGMS-A on line 20 of 525-line signals, WSS on line 23 of 625-line ones) reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ks/KsFormats.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

// One caption line as a viewer saw it: from its first character until the next one replaced it.
struct CaptionCue {
    std::string text;        // UTF-8
    std::int64_t start = 0;  // 100 ns, platform clock
    std::int64_t end = 0;
};

class CaptionReader {
  public:
    using CueSink = std::function<void(const CaptionCue& cue)>;
    // Null when the format is not one whose lines libzvbi can slice.
    static std::unique_ptr<CaptionReader> Make(const KS_VBIINFOHEADER& format, CueSink sink);
    ~CaptionReader();
    CaptionReader(const CaptionReader&) = delete;
    CaptionReader& operator=(const CaptionReader&) = delete;

    // One VBI unit from the pin's reading thread: `field` 1 or 2, `time` its stamp.
    void OnUnit(const std::uint8_t* data, std::size_t size, unsigned field, std::int64_t time);
    // Ends the line on screen at `time` and hands it on.
    void Finish(std::int64_t time);
    // What the VBI said besides the captions (null when nothing).
    Json Report() const;

  private:
    CaptionReader() = default;
    void OnPair(std::uint8_t first, std::uint8_t second, std::int64_t time);
    void Append(const std::string& text, std::int64_t time);
    void EndLine(std::int64_t time);
    void Emit(std::int64_t end);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    CueSink m_sink;
    mutable std::mutex m_lock;
    // The caption decoder's state.
    bool m_modeKnown = false;
    bool m_popOn = false;  // text goes to the hidden memory until End Of Caption
    std::string m_line;    // the line being written
    std::int64_t m_lineStart = 0;
    std::string m_hidden;               // pop-on memory
    std::optional<CaptionCue> m_shown;  // the last complete line, still on screen
    std::uint16_t m_lastControl = 0;    // control codes come twice: the repeat is skipped
    std::optional<std::uint32_t> m_cgms;
    std::optional<std::uint32_t> m_wss;
    std::uint64_t m_units = 0;
    std::uint64_t m_captionPairs = 0;
    std::uint64_t m_parityErrors = 0;
};

// The .srt file beside the recording: cues numbered and timed from the recording's origin.
class SrtWriter {
  public:
    // Null with `error` when the file cannot be created.
    static std::unique_ptr<SrtWriter> Open(const std::string& path, std::string& error);
    ~SrtWriter();
    // False when the write failed.
    bool Write(const CaptionCue& cue, std::int64_t origin);
    bool Close();

  private:
    SrtWriter() = default;
    std::FILE* m_file = nullptr;
    unsigned m_index = 0;
};

}  // namespace kvcap
