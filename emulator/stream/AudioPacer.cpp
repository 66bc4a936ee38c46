#include "emulator/stream/AudioPacer.h"

#include <algorithm>

#include "emulator/signal/AudioTone.h"
#include "emulator/signal/FieldTiming.h"

namespace kv::emu {

namespace {

constexpr std::uint64_t kBytesPerFrame = 2 * kAudioChannels;
constexpr std::uint64_t kSamplesPerMicroframe = kAudioRate / kMicroframesPerSecond;

}  // namespace

void AudioStreamBytes(std::uint64_t startSample, bool marker, std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t position = offset + i;
        if (marker) {
            if (position < kAudioMarkerBytes) {
                out.push_back(kAudioStartMarker);
                continue;
            }
            position -= kAudioMarkerBytes;
        }
        const std::uint64_t sample = startSample + position / kBytesPerFrame;
        const auto channel = static_cast<unsigned>((position / 2) % kAudioChannels);
        const auto value = static_cast<std::uint16_t>(AudioSample(sample, channel));
        out.push_back(static_cast<std::uint8_t>(position % 2 == 0 ? value & 0xFF : value >> 8));
    }
}

void AudioPacer::Packet(std::uint64_t microframe, std::size_t maxBytes, unsigned interval,
                        const StreamFaults& faults, std::vector<std::uint8_t>& packet) {
    packet.clear();
    const StreamView view = m_view();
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
    const std::uint64_t bytesPerPacket = interval * kSamplesPerMicroframe * kBytesPerFrame;
    const std::uint64_t index = (microframe - *m_startMicroframe) / interval;
    AudioStreamBytes(*m_startMicroframe * kSamplesPerMicroframe, m_marker, index * bytesPerPacket,
                     static_cast<std::size_t>(std::min<std::uint64_t>(bytesPerPacket, maxBytes)), packet);
}

}  // namespace kv::emu
