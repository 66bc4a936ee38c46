/*
 * Runs the byte side of a sub-addressed register chip's transfers, with one register pointer
 * shared by writes and reads.
 */
#include "emulator/board/RegisterChip.h"

namespace kv::emu {

bool RegisterChip::Start(bool read) {
    // Only a write transfer's first byte is taken as the pointer; a read carries on from wherever
    // the pointer stands.
    m_pointerNext = !read;
    return true;
}

bool RegisterChip::Write(std::uint8_t byte) {
    if (m_pointerNext) {
        m_pointer = byte;
        m_pointerNext = false;
    } else {
        Store(m_pointer++, byte);
    }
    return true;
}

std::uint8_t RegisterChip::Read() {
    return Load(m_pointer++);
}

void RegisterChip::Stop() {
    m_pointerNext = false;
}

}  // namespace kv::emu
