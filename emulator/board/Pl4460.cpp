/*
 * Stores the PL4460's registers as 256 pages of 0xF0 bytes plus sixteen shared registers, the
 * first of which selects the page. Peek and Store apply the paging and keep the page 2 status
 * register read-only. Peek asks the plugged-in signal model for that register's value.
 */
#include "emulator/board/Pl4460.h"

namespace kv::emu {

Pl4460::Pl4460() {
    Reset();
}

void Pl4460::Reset() {
    // 256 pages, one for each value of the page-select byte. Clearing m_shared also selects page
    // 0.
    m_pages.assign(256 * kPageSize, 0x00);
    m_shared.fill(0x00);
    // Power-on status 0x01: no lock.
    m_pages[kStatusPage * kPageSize + kStatusRegister] = 0x01;
}

std::uint8_t Pl4460::Register(std::uint8_t page, std::uint8_t reg) const {
    if (reg >= kFirstShared) {
        return m_shared[reg - kFirstShared];
    }
    // Page 2, register 0x3A is at index 2 * 0xF0 + 0x3A = 0x21A.
    return m_pages[page * kPageSize + reg];
}

std::uint8_t Pl4460::Peek(std::uint8_t reg) {
    if (Page() == kStatusPage && reg == kStatusRegister && m_signal != nullptr) {
        // If the model returns nothing, the stored value is used instead.
        if (const std::optional<std::uint8_t> value = m_signal->StatusRegister(*this)) {
            return *value;
        }
    }
    return Register(Page(), reg);
}

void Pl4460::Store(std::uint8_t reg, std::uint8_t value) {
    if (reg >= kFirstShared) {
        m_shared[reg - kFirstShared] = value;
    } else if (Page() != kStatusPage || reg != kStatusRegister) {
        m_pages[Page() * kPageSize + reg] = value;
    }
}

}  // namespace kv::emu
