#include "tools/kvcap/RecordCaptions.h"

extern "C" {
#include <libzvbi.h>
}

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kvcap {

namespace {

// A line left on screen with nothing after it stays this long at most.
constexpr std::int64_t kMaxShown = 50000000;

// Bit 7 carries the parity, so the caption code is the low seven bits; OnPair checks parity before
// stripping it.
std::uint8_t WithoutParity(std::uint8_t byte) {
    return static_cast<std::uint8_t>(byte & 0x7F);
}

// A valid caption byte has an odd count of set bits across all eight, so 0x80 passes and 0x00
// fails.
bool OddParity(std::uint8_t byte) {
    return __builtin_popcount(byte) % 2 == 1;
}

// The characters where the caption set differs from ASCII.
std::string CaptionChar(std::uint8_t c) {
    // Bytes not listed fall through as their ASCII character, so 0x41 gives A; every result is
    // UTF-8 ready to append.
    switch (c) {
        case 0x2A:
            return "\u00E1";
        case 0x5C:
            return "\u00E9";
        case 0x5E:
            return "\u00ED";
        case 0x5F:
            return "\u00F3";
        case 0x60:
            return "\u00FA";
        case 0x7B:
            return "\u00E7";
        case 0x7C:
            return "\u00F7";
        case 0x7D:
            return "\u00D1";
        case 0x7E:
            return "\u00F1";
        case 0x7F:
            return "\u2588";
        default:
            return std::string(1, static_cast<char>(c));
    }
}

// The special characters (0x11 0x30-0x3F).
std::string SpecialChar(std::uint8_t c) {
    static const char* const kSpecial[16] = {"\u00AE", "\u00B0", "\u00BD", "\u00BF", "\u2122", "\u00A2",
                                             "\u00A3", "\u266A", "\u00E0", " ",      "\u00E8", "\u00E2",
                                             "\u00EA", "\u00EE", "\u00F4", "\u00FB"};
    // Only the low four bits index the table, so OnPair passes only b in 0x30-0x3F: 0x30 picks the
    // first entry and 0x3F the last.
    return kSpecial[c & 0x0F];
}

// x^6 + x + 1 over the 14 information bits, preset to ones.
std::uint32_t Crc6(std::uint32_t information) {
    // The register starts at 0x3F and takes the information bits from bit 13 down; when the
    // outgoing top bit differs from the incoming bit, 0x03 is folded in. First step with bit 13
    // set: feedback 1^1 is 0, so crc becomes 0x3E.
    std::uint32_t crc = 0x3F;
    for (int bit = 13; bit >= 0; --bit) {
        const std::uint32_t feedback = ((crc >> 5) & 1) ^ ((information >> bit) & 1);
        crc = (crc << 1) & 0x3F;
        if (feedback != 0) {
            crc ^= 0x03;
        }
    }
    return crc;
}

// CGMS-A on line 20 of 525-line signals: reference bits 1 0, then 20 bits (14 information bits
// and their CRC), eight colour subcarrier cycles each, from 11.2 us after the horizontal sync.
constexpr ULONG kCgmsLine = 20;
constexpr double kCgmsStartUs = 11.2;
// One bit lasts eight cycles of the 3.579545 MHz subcarrier, about 2.235 us.
constexpr double kCgmsBitUs = 8.0 / 3.579545;

std::optional<std::uint32_t> ReadCgms(const std::uint8_t* line, std::size_t samples, ULONG rate,
                                      double offsetUs) {
    const auto [low, high] = std::minmax_element(line, line + samples);
    // Under 40 levels of swing there is nothing to split into ones and zeros.
    if (*high - *low < 40) {
        return std::nullopt;  // a blank line
    }
    const int threshold = (*low + *high) / 2;
    auto bit = [&](unsigned index) {
        const double us = kCgmsStartUs + (index + 0.5) * kCgmsBitUs - offsetUs;
        const auto at = static_cast<long>(us * 1e-6 * rate);
        // Positions outside the line read as zero bits instead of indexing past it.
        return at >= 0 && static_cast<std::size_t>(at) < samples && line[at] > threshold;
    };
    // The reference must read 1 then 0; anything else is not taken as a CGMS-A line.
    if (!bit(0) || bit(1)) {
        return std::nullopt;
    }
    std::uint32_t word = 0;
    for (unsigned i = 0; i < 20; ++i) {
        // Bits arrive most significant first, so the word ends as 14 information bits above 6 CRC
        // bits.
        word = (word << 1) | (bit(2 + i) ? 1u : 0u);
    }
    // A word whose CRC does not match is dropped, and the last good word stays in m_cgms.
    if (Crc6(word >> 6) != (word & 0x3F)) {
        return std::nullopt;
    }
    return word;
}

const char* CopyText(unsigned bits) {
    // Indexed by the two bits Report takes from the word; the mask keeps any input in range.
    static const char* const kCopy[4] = {"copy freely", "copy no more", "copy once", "copy never"};
    return kCopy[bits & 3];
}

}  // namespace

// Holds the libzvbi decoder and the unit buffers so the header needs no libzvbi types; the
// destructor releases the decoder's state.
struct CaptionReader::Impl {
    vbi_raw_decoder decoder{};
    bool lines525 = true;
    std::size_t lineBytes = 0;
    std::size_t lines = 0;
    std::vector<std::uint8_t> raw;
    std::vector<vbi_sliced> sliced;
    ULONG startLine = 0;
    ULONG rate = 0;
    double offsetUs = 0;
    ~Impl() { vbi_raw_decoder_destroy(&decoder); }
};

std::unique_ptr<CaptionReader> CaptionReader::Make(const KS_VBIINFOHEADER& format, CueSink sink) {
    const bool lines525 = (format.VideoStandard & KS_AnalogVideo_525_Lines) != 0;
    // Rejects formats the buffers below cannot hold: at most 64 lines, a stride covering every
    // sample, and a nonzero rate.
    if (format.EndLine < format.StartLine || format.EndLine - format.StartLine >= 64 ||
        format.SamplesPerLine == 0 || format.StrideInBytes < format.SamplesPerLine ||
        format.SamplingFrequency == 0) {
        return nullptr;
    }
    auto reader = std::unique_ptr<CaptionReader>(new CaptionReader());
    reader->m_impl = std::make_unique<Impl>();
    reader->m_sink = std::move(sink);
    Impl& m = *reader->m_impl;
    m.lines525 = lines525;
    m.lineBytes = format.StrideInBytes;
    // The range is inclusive: StartLine 10 and EndLine 21 give 12 lines.
    m.lines = format.EndLine - format.StartLine + 1;
    vbi_raw_decoder_init(&m.decoder);
    m.decoder.scanning = lines525 ? 525 : 625;
    m.decoder.sampling_format = VBI_PIXFMT_YUV420;  // 8-bit luma samples
    m.decoder.sampling_rate = static_cast<int>(format.SamplingFrequency);
    m.decoder.bytes_per_line = static_cast<int>(format.StrideInBytes);
    // The line start time is in 10 ns units after the horizontal sync.
    m.decoder.offset = static_cast<int>(static_cast<double>(format.ActualLineStartTime) * 1e-8 *
                                        static_cast<double>(format.SamplingFrequency));
    // Each unit is one field: decoded as the first field's lines.
    m.decoder.start[0] = static_cast<int>(format.StartLine);
    m.decoder.count[0] = static_cast<int>(m.lines);
    m.decoder.start[1] = 0;
    m.decoder.count[1] = 0;
    m.decoder.interlaced = FALSE;
    m.decoder.synchronous = TRUE;
    // This libzvbi slices no CGMS-A of one field: line 20 is read below.
    const unsigned services =
        lines525 ? VBI_SLICED_CAPTION_525 : (VBI_SLICED_CAPTION_625 | VBI_SLICED_WSS_625);
    // When no requested service is accepted, libzvbi cannot slice this sampling and the caller
    // gets null.
    if (vbi_raw_decoder_add_services(&m.decoder, services, 0) == 0) {
        return nullptr;
    }
    m.startLine = format.StartLine;
    m.rate = format.SamplingFrequency;
    // ReadCgms gets the same start time in microseconds: 1000 units of 10 ns give 10 us. The
    // decoder offset above becomes 135 samples at 13.5 MHz.
    m.offsetUs = static_cast<double>(format.ActualLineStartTime) / 100.0;
    // raw holds exactly one unit; sliced has room for one result per line.
    m.raw.resize(m.lines * m.lineBytes);
    m.sliced.resize(m.lines);
    return reader;
}

CaptionReader::~CaptionReader() = default;

void CaptionReader::OnUnit(const std::uint8_t* data, std::size_t size, unsigned field, std::int64_t time) {
    Impl& m = *m_impl;
    // Captions (CC1) and the copy words ride on the first field.
    if (field != 1 || size < m.raw.size()) {
        return;
    }
    // Decoding and the CGMS read both work on the reader's own copy of the unit.
    std::copy(data, data + m.raw.size(), m.raw.begin());
    const int count = vbi_raw_decode(&m.decoder, m.raw.data(), m.sliced.data());
    // The lock is taken only after decoding. The decoder and buffers belong to the reading thread,
    // while the caption state and counters below are also touched by Finish and Report.
    std::lock_guard lock(m_lock);
    ++m_units;
    if (m.lines525 && kCgmsLine >= m.startLine && kCgmsLine - m.startLine < m.lines) {
        if (const auto word = ReadCgms(m.raw.data() + (kCgmsLine - m.startLine) * m.lineBytes, m.lineBytes,
                                       m.rate, m.offsetUs)) {
            m_cgms = *word;
        }
    }
    // count is also capped by the sliced buffer's size.
    for (int i = 0; i < count && i < static_cast<int>(m.sliced.size()); ++i) {
        const vbi_sliced& line = m.sliced[static_cast<std::size_t>(i)];
        if ((line.id & (VBI_SLICED_CAPTION_525 | VBI_SLICED_CAPTION_625)) != 0) {
            OnPair(line.data[0], line.data[1], time);
        } else if ((line.id & VBI_SLICED_WSS_625) != 0) {
            // Keeps 14 bits: all of the first byte and the low six bits of the second.
            m_wss = std::uint32_t{line.data[0]} | ((std::uint32_t{line.data[1]} & 0x3Fu) << 8);
        }
    }
}

// Handles one two-byte pair. Control codes, with a first byte of 0x10-0x1F, change mode, memory or
// position; any other pair is up to two characters. Every pair is counted, and a pair failing
// parity in either byte is counted again and ignored.
void CaptionReader::OnPair(std::uint8_t first, std::uint8_t second, std::int64_t time) {
    ++m_captionPairs;
    if (!OddParity(first) || !OddParity(second)) {
        ++m_parityErrors;
        return;
    }
    const std::uint8_t a = WithoutParity(first);
    const std::uint8_t b = WithoutParity(second);
    if (a == 0 && b == 0) {
        return;  // padding
    }
    if (a >= 0x10 && a <= 0x1F) {
        const std::uint16_t control = static_cast<std::uint16_t>(a << 8 | b);
        // 0x14 0x2C sent twice acts once; clearing m_lastControl lets a third copy act again.
        if (control == m_lastControl) {
            m_lastControl = 0;  // the repeat of a doubled control code
            return;
        }
        // Channel 2's codes are recorded here before being skipped, so their doubled copy is also
        // caught.
        m_lastControl = control;
        // Channel 2's codes (0x18-0x1F) belong to CC2, not read here.
        if (a >= 0x18) {
            return;
        }
        if (a == 0x14 && b >= 0x20 && b <= 0x2F) {
            switch (b) {
                case 0x20:  // resume caption loading: pop-on
                    m_modeKnown = true;
                    m_popOn = true;
                    break;
                case 0x25:
                case 0x26:
                case 0x27:  // roll-up
                case 0x29:  // resume direct captioning: paint-on
                    m_modeKnown = true;
                    m_popOn = false;
                    break;
                case 0x21:  // backspace
                    if (!m_line.empty()) {
                        m_line.pop_back();
                    }
                    break;
                case 0x2C:  // erase displayed memory
                    // The line being written becomes the shown cue and is handed on at once,
                    // ending at time.
                    EndLine(time);
                    Emit(time);
                    break;
                case 0x2D:  // carriage return
                    EndLine(time);
                    break;
                case 0x2E:  // erase non-displayed memory
                    m_hidden.clear();
                    break;
                case 0x2F:  // end of caption: the hidden memory is shown
                    // Outside pop-on mode, or with no hidden text, this does nothing. Otherwise
                    // the cue on screen ends now, and the hidden text becomes a new shown cue
                    // starting now.
                    if (m_popOn && !m_hidden.empty()) {
                        Emit(time);
                        m_line = m_hidden;
                        m_lineStart = time;
                        m_hidden.clear();
                        EndLine(time);
                    }
                    break;
                default:
                    break;
            }
        } else if (a == 0x11 && b >= 0x30 && b <= 0x3F) {
            Append(SpecialChar(b), time);
        } else if (a == 0x11 && b >= 0x20 && b <= 0x2F) {
            Append(" ", time);  // a mid-row style change shows as a space
        } else if (b >= 0x40 && b <= 0x7F) {
            // A preamble address starts a new row.
            if (!(m_popOn ? m_hidden : m_line).empty()) {
                // A space goes between rows only when the target buffer already has text, so no
                // row starts with one.
                Append(" ", time);
            }
        }
        return;
    }
    // A character pair breaks any run of control codes, so the next control code counts as new.
    m_lastControl = 0;
    if (!m_modeKnown) {
        return;  // joined mid-caption: the text before the first mode code is incomplete
    }
    for (const std::uint8_t c : {a, b}) {
        // Bytes below 0x20 fill a character pair and add nothing.
        if (c >= 0x20) {
            Append(CaptionChar(c), time);
        }
    }
}

// Pop-on text waits in hidden memory. Other text goes straight to the line, whose start time is
// that of its first character.
void CaptionReader::Append(const std::string& text, std::int64_t time) {
    if (m_popOn) {
        m_hidden += text;
        return;
    }
    if (m_line.empty()) {
        m_lineStart = time;
    }
    m_line += text;
}

// A complete line goes on screen; the one before it leaves.
void CaptionReader::EndLine(std::int64_t time) {
    // Spaces at both ends are trimmed, so "  HI " becomes "HI". A line of only spaces becomes
    // empty and is dropped.
    const auto first = m_line.find_first_not_of(' ');
    const auto last = m_line.find_last_not_of(' ');
    std::string text = first == std::string::npos ? std::string() : m_line.substr(first, last - first + 1);
    m_line.clear();
    if (text.empty()) {
        return;
    }
    // The same text sent again extends the shown cue instead of making a duplicate.
    if (m_shown && m_shown->text == text) {
        m_shown->end = time;  // the same line sent again stays one cue
        return;
    }
    // The previous cue ends where the new line began. The new one is held, not handed on, until
    // another line replaces it or it is erased.
    Emit(m_lineStart);
    m_shown = CaptionCue{std::move(text), m_lineStart, time};
}

void CaptionReader::Emit(std::int64_t end) {
    if (!m_shown) {
        return;
    }
    CaptionCue cue = std::move(*m_shown);
    m_shown.reset();
    // The end is the later of the requested end and the cue's own, capped at kMaxShown after its
    // start. A cue from 0 to 10 emitted at 80,000,000 ends at 50,000,000, which is 5 s in 100 ns
    // units.
    cue.end = std::min(std::max(end, cue.end), cue.start + kMaxShown);
    // The sink runs on the caller's thread with m_lock held, so it must not call Finish or Report.
    if (m_sink) {
        m_sink(cue);
    }
}

void CaptionReader::Finish(std::int64_t time) {
    // Ends any line still being written and hands on whatever is shown, so the last cue reaches
    // the sink.
    std::lock_guard lock(m_lock);
    EndLine(time);
    Emit(time);
}

// The counters are always present; cgms_a and wss appear only once a valid word was seen.
Json CaptionReader::Report() const {
    std::lock_guard lock(m_lock);
    Json out;
    out["units"] = m_units;
    out["caption_pairs"] = m_captionPairs;
    out["caption_parity_errors"] = m_parityErrors;
    if (m_cgms) {
        const unsigned copy = (*m_cgms >> 12) & 3;
        const unsigned aps = (*m_cgms >> 10) & 3;
        char word[16];
        // A 20-bit word needs at most five hex digits.
        std::snprintf(word, sizeof(word), "0x%05" PRIX32, *m_cgms);
        out["cgms_a"] = {{"word", word}, {"copy", CopyText(copy)}, {"aps", aps}};
    }
    if (m_wss) {
        out["wss"] = {{"bits", *m_wss}, {"aspect_group", *m_wss & 0x0F}};
    }
    return out;
}

// Opens for writing and truncates any existing file; on failure, error names the path and the
// errno text.
std::unique_ptr<SrtWriter> SrtWriter::Open(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto writer = std::unique_ptr<SrtWriter>(new SrtWriter());
    writer->m_file = file;
    return writer;
}

SrtWriter::~SrtWriter() {
    Close();
}

bool SrtWriter::Write(const CaptionCue& cue, std::int64_t origin) {
    auto stamp = [](std::int64_t time) {
        // Times are in 100 ns units, so dividing by 10000 gives ms, and negative times print as
        // zero. 36,615,000,000 gives 3,661,500 ms, printed as 01:01:01,500.
        const std::int64_t ms = std::max<std::int64_t>(time, 0) / 10000;
        char text[32];
        std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                      static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                      static_cast<long long>(ms % 1000));
        return std::string(text);
    };
    const std::string start = stamp(cue.start - origin);
    // The end is kept at least 1 ms after the start, so a zero-length cue still has a span.
    const std::string end = stamp(std::max(cue.end, cue.start + 10000) - origin);
    // Cue numbers start at 1. Flushing after each cue keeps the file complete up to the last cue
    // written.
    const bool ok = std::fprintf(m_file, "%u\n%s --> %s\n%s\n\n", ++m_index, start.c_str(), end.c_str(),
                                 cue.text.c_str()) > 0 &&
                    std::fflush(m_file) == 0;
    return ok;
}

bool SrtWriter::Close() {
    // A second call, including the one from the destructor, finds no file and returns true.
    if (m_file == nullptr) {
        return true;
    }
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

}  // namespace kvcap
