/*
 * Paces the audio stream into packets, one per service interval. StreamSamplesAt and
 * SourceSampleOf convert between platform microframes, stream samples and source samples at a
 * clamped clock drift, and AudioStreamBytes serialises any byte range of a stream.
 * AudioPacer::Packet ties these to the board's view. It restarts the stream when the power-on
 * count changes and fixes the start microframe at the first packet requested with capture on. Each
 * later packet then asks for the byte range its interval covers, so packets join without gaps.
 */
#include "emulator/stream/AudioPacer.h"

#include <algorithm>

#include "emulator/signal/AudioTone.h"

namespace kv::emu {

namespace {

constexpr std::uint64_t kBytesPerFrame = 2 * kAudioChannels;
constexpr std::uint64_t kMillion = 1000000;

// Drift is clamped to ±20000 ppm, so the rate stays between 980000 and 1020000 per million.
std::uint64_t ClockRate(std::int32_t ppm) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(kMillion) +
                                      std::clamp(ppm, -kMaxAudioPpm, kMaxAudioPpm));
}

}  // namespace

std::uint64_t StreamSamplesAt(std::uint64_t microframe, std::int32_t ppm) {
    return microframe * kAudioSamplesPerMicroframe * ClockRate(ppm) / kMillion;
}

std::uint64_t SourceSampleOf(std::uint64_t streamSample, std::int32_t ppm) {
    return streamSample * kMillion / ClockRate(ppm);
}

std::uint16_t AudioPacketBytes(std::int32_t ppm) {
    // Rounds up and never goes below 48 samples. At +20000 ppm, 48.96 becomes 49 samples (196
    // bytes in stereo), while -20000 ppm stays at 48.
    const std::uint64_t samples = (8 * kAudioSamplesPerMicroframe * ClockRate(ppm) + kMillion - 1) / kMillion;
    return static_cast<std::uint16_t>(std::max<std::uint64_t>(samples, 48) * kBytesPerFrame);
}

void AudioStreamBytes(std::uint64_t startSample, bool marker, std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out, const AudioClock& clock) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t position = offset + i;
        if (marker) {
            if (position < kAudioMarkerBytes) {
                out.push_back(kAudioStartMarker);
                continue;
            }
            position -= kAudioMarkerBytes;
        }
        const std::uint64_t sample = SourceSampleOf(startSample + position / kBytesPerFrame, clock.ppm);
        const auto channel = static_cast<unsigned>((position / 2) % kAudioChannels);
        const auto value = static_cast<std::uint16_t>(AudioSample(sample, channel, clock.lines));
        out.push_back(static_cast<std::uint8_t>(position % 2 == 0 ? value & 0xFF : value >> 8));
    }
}

void AudioPacer::Packet(std::uint64_t microframe, std::size_t maxBytes, unsigned interval,
                        const StreamFaults& faults, std::vector<std::uint8_t>& packet) {
    packet.clear();
    const StreamView view = m_view();
    // The first call, or a changed power-on count, drops the start and re-arms the marker unless
    // no power-on has happened yet. This happens even while capture is off.
    if (!m_powerOnsSeen.has_value() || *m_powerOnsSeen != view.analogPowerOns) {
        m_powerOnsSeen = view.analogPowerOns;
        m_markerArmed = view.analogPowerOns != 0;
        m_startMicroframe.reset();
    }
    if (!view.captureEnabled) {
        return;
    }
    if (!m_startMicroframe.has_value()) {
        m_startMicroframe = microframe;
        m_marker = m_markerArmed && !faults.noAudioMarker;
        m_markerArmed = false;
    }
    interval = std::max(interval, 1u);
    const std::uint64_t index = (microframe - *m_startMicroframe) / interval;
    const std::uint64_t startSample = StreamSamplesAt(*m_startMicroframe, view.audioPpm);
    // Interval n covers the stream samples from the boundary at its first microframe to the next
    // one. At ppm 0 with an 8-microframe interval, that is 48 samples.
    const std::uint64_t from = StreamSamplesAt(*m_startMicroframe + index * interval, view.audioPpm);
    const std::uint64_t to = StreamSamplesAt(*m_startMicroframe + (index + 1) * interval, view.audioPpm);
    AudioStreamBytes(
        startSample, m_marker, (from - startSample) * kBytesPerFrame,
        static_cast<std::size_t>(std::min<std::uint64_t>((to - from) * kBytesPerFrame, maxBytes)), packet,
        AudioClock{view.lines, view.audioPpm});
}

}  // namespace kv::emu
