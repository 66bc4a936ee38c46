/*
 * Routes each packet request to the video or audio pacer by endpoint, under one mutex, and answers
 * any other endpoint with an empty packet.
 */
#include "emulator/stream/BoardStreams.h"

namespace kv::emu {

void BoardStreams::Packet(const StreamRequest& request, std::vector<std::uint8_t>& packet) {
    std::lock_guard lock(m_lock);
    switch (request.endpoint) {
        case kVideoEndpoint:
            m_video.Packet(request.microframe, request.maxBytes, request.faults, packet);
            break;
        case kAudioEndpoint:
            m_audio.Packet(request.microframe, request.maxBytes, request.interval, request.faults, packet);
            break;
        default:
            packet.clear();
            break;
    }
}

}  // namespace kv::emu
