#include "tools/kvcap/CaptureAvOffset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ks/KsGuids.h"
#include "platform/ks/KsStream.h"

namespace kvcap {

namespace {

// The tone stays below 8000; the click is 30000 on both channels.
constexpr int kClickThreshold = 20000;
// A white picture line: luma at least this, chroma this close to neutral.
constexpr std::uint8_t kWhiteLuma = 230;
constexpr int kNeutralChroma = 128;
constexpr int kChromaTolerance = 8;
// A click belongs to the marked frame stamped closest to it, if that is this close.
constexpr LONGLONG kPairWindow = 5000000;
// Marked pictures closer than this show the same mark.
constexpr LONGLONG kOneMarkRun = 2000000;

bool Stamped(const CaptureRecord& record) {
    return (record.flags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0;
}

// Both channels of a 16-bit sample frame at click level.
bool IsClick(const std::uint8_t* frame, unsigned channels) {
    for (unsigned c = 0; c < channels; ++c) {
        std::int16_t value;
        std::memcpy(&value, frame + 2 * c, 2);
        if (value < kClickThreshold) {
            return false;
        }
    }
    return channels > 0;
}

// A packed 4:2:2 line whose every luma byte is white and every chroma byte neutral; `lumaFirst`
// for YUY2, not for UYVY.
bool WhiteLine(const std::uint8_t* line, ULONG width, bool lumaFirst) {
    for (ULONG i = 0; i < width * 2; ++i) {
        const bool luma = (i % 2 == 0) == lumaFirst;
        if (luma ? line[i] < kWhiteLuma : std::abs(int{line[i]} - kNeutralChroma) > kChromaTolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<AvOffsetMeter> MakeAvOffsetMeter(const KSDATAFORMAT& audio, ULONG audioSize,
                                                 const KSDATAFORMAT* video, ULONG videoSize) {
    if (audio.Specifier != FORMAT_WaveFormatEx || audioSize < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return nullptr;
    }
    WAVEFORMATEX wave;
    std::memcpy(&wave, reinterpret_cast<const std::uint8_t*>(&audio) + sizeof(KSDATAFORMAT), sizeof(wave));
    const KS_BITMAPINFOHEADER* bitmap = nullptr;
    if (video != nullptr && video->Specifier == FORMAT_VideoInfo &&
        videoSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        bitmap = &reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(video)->VideoInfoHeader.bmiHeader;
    } else if (video != nullptr && video->Specifier == FORMAT_VideoInfo2 &&
               videoSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) {
        bitmap = &reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(video)->VideoInfoHeader2.bmiHeader;
    }
    ULONG width = 0;
    ULONG height = 0;
    // Only packed 4:2:2 pictures show the white line as such.
    if (bitmap != nullptr && bitmap->biWidth > 0 &&
        (bitmap->biCompression == MAKEFOURCC('Y', 'U', 'Y', '2') ||
         bitmap->biCompression == MAKEFOURCC('U', 'Y', 'V', 'Y'))) {
        width = static_cast<ULONG>(bitmap->biWidth);
        height = static_cast<ULONG>(bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight);
    }
    return std::make_shared<AvOffsetMeter>(wave, width, height);
}

ULONG AudioBufferBytes(const WAVEFORMATEX& wave) {
    return std::max<ULONG>(wave.nAvgBytesPerSec / 20, wave.nBlockAlign);
}

AvOffsetMeter::AvOffsetMeter(const WAVEFORMATEX& wave, ULONG videoWidth, ULONG videoHeight)
    : m_wave(wave), m_width(videoWidth), m_height(videoHeight) {}

void AvOffsetMeter::OnAudio(const CaptureRecord& record, const std::uint8_t* data) {
    std::lock_guard lock(m_lock);
    if (!Stamped(record)) {
        return;  // no clock, or a buffer the stop gave back unfilled
    }
    const ULONG rate = m_wave.nAvgBytesPerSec;
    const ULONG block = m_wave.nBlockAlign;
    // The duration says how much the driver meant to deliver; anything less was trimmed.
    const unsigned long long frameBytes =
        static_cast<unsigned long long>(record.duration) * rate / 10000000ULL / block * block;
    const bool gap =
        record.dataUsed < frameBytes || (record.flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    if (record.dataUsed == 0) {
        ++m_trim.droppedBuffers;
    } else if (record.dataUsed < frameBytes) {
        m_trim.trimmedBytes += frameBytes - record.dataUsed;
    }
    if ((record.flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0) {
        // Samples before this buffer were lost: a click under way at its start is not one that
        // starts there.
        m_inClick = true;
    }
    if (block < 2 || m_wave.wBitsPerSample != 16 || rate == 0) {
        return;
    }
    for (ULONG at = 0; at + block <= record.dataUsed; at += block) {
        const bool click = IsClick(data + at, m_wave.nChannels);
        if (click && !m_inClick) {
            m_clicks.push_back(record.time + static_cast<LONGLONG>(at) * 10000000LL / rate);
        }
        m_inClick = click;
    }
    if (gap) {
        // Samples after this buffer's data were taken off: the next buffer does not continue it.
        m_inClick = true;
    }
}

void AvOffsetMeter::OnVideo(const CaptureRecord& record, const std::uint8_t* data) {
    const std::size_t lineBytes = std::size_t{m_width} * 2;
    if (!Stamped(record) || m_height < 2 || record.dataUsed < lineBytes * 2) {
        return;
    }
    // The marked frame's first line is white in both fields: picture line 0 or 1.
    bool marked = false;
    for (const bool lumaFirst : {true, false}) {
        marked =
            marked || WhiteLine(data, m_width, lumaFirst) || WhiteLine(data + lineBytes, m_width, lumaFirst);
    }
    if (marked) {
        std::lock_guard lock(m_lock);
        m_markedFrames.push_back(record.time);
    }
}

AudioTrimTotals AvOffsetMeter::Trim() const {
    std::lock_guard lock(m_lock);
    return m_trim;
}

std::optional<AvOffset> AvOffsetMeter::Offset() const {
    std::lock_guard lock(m_lock);
    std::vector<LONGLONG> marked = m_markedFrames;
    std::sort(marked.begin(), marked.end());
    // A pin that delivers each field as a picture shows the mark twice, a field apart: the first
    // picture is the one that starts at the marked instant.
    std::vector<LONGLONG> frames;
    for (const LONGLONG time : marked) {
        if (frames.empty() || time - frames.back() >= kOneMarkRun) {
            frames.push_back(time);
        }
    }
    AvOffset result;
    double sum = 0;
    result.minMs = std::numeric_limits<double>::max();
    result.maxMs = std::numeric_limits<double>::lowest();
    for (const LONGLONG click : m_clicks) {
        // The marked frame stamped nearest the click; a second whose frame was lost has none.
        const auto after = std::lower_bound(frames.begin(), frames.end(), click);
        std::optional<LONGLONG> nearest;
        if (after != frames.end()) {
            nearest = *after;
        }
        if (after != frames.begin() && (!nearest || click - *(after - 1) < *nearest - click)) {
            nearest = *(after - 1);
        }
        if (!nearest || std::llabs(click - *nearest) >= kPairWindow) {
            continue;
        }
        const double ms = static_cast<double>(click - *nearest) / 10000.0;
        sum += ms;
        result.minMs = std::min(result.minMs, ms);
        result.maxMs = std::max(result.maxMs, ms);
        ++result.pairs;
    }
    if (result.pairs == 0) {
        return std::nullopt;
    }
    result.meanMs = sum / static_cast<double>(result.pairs);
    result.spreadMs = result.maxMs - result.minMs;
    return result;
}

}  // namespace kvcap
