// Device state that only the custom property set keeps: the overlay tables (OSD text and pictures,
// regions, channel status), the words some items store for tools, and the vendor-request
// pass-through buffer. Nothing else in the driver reads it; a device start clears it.
#pragma once

#include <cstring>

#include "platform/kernel/NtTypes.h"

inline constexpr ULONG OVERLAY_CHANNELS = 32;
inline constexpr ULONG OSD_TEXT_SLOTS = 24;
inline constexpr ULONG OSD_PICTURE_SLOTS = 4;
inline constexpr ULONG REGION_SLOTS = 2;
inline constexpr ULONG CHANNEL_STATUS_WORDS = 8;
// 64 bytes of text and a terminating zero that no write reaches.
inline constexpr ULONG OVERLAY_TEXT_FIELD = 65;
inline constexpr ULONG VENDOR_TRANSFER_BUFFER = 256;
inline constexpr UCHAR STATUS_LATCH_IDLE = 255;

struct OSD_TEXT_SLOT {
    char Text[OVERLAY_TEXT_FIELD];
    ULONG Attributes[4];  // A1..A4
    ULONG Changed;
};

struct OSD_PICTURE_SLOT {
    ULONG Parameters[4];  // slot index, X, Y, transparency
    char Path[OVERLAY_TEXT_FIELD];
    ULONG Changed;
};

struct REGION_SLOT {
    ULONG Words[4];
    ULONG Changed;
};

struct OVERLAY_CHANNEL {
    OSD_TEXT_SLOT Text[OSD_TEXT_SLOTS];
    ULONG CurrentText;
    OSD_PICTURE_SLOT Pictures[OSD_PICTURE_SLOTS];
    ULONG CurrentPicture;
    REGION_SLOT Regions[REGION_SLOTS];
    ULONG Status[CHANNEL_STATUS_WORDS];
};

struct CPropertyState {
    // Start values: everything 0, the status latch idle.
    void Reset() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        m_nStatusLatch = STATUS_LATCH_IDLE;
    }

    UCHAR m_nStatusLatch = STATUS_LATCH_IDLE;
    // Words the device-information and maintenance items keep for tools; nothing acts on them.
    ULONG m_nReservedWord22 = 0;
    ULONG m_nReservedWord26 = 0;
    ULONG m_nReservedWord213 = 0;
    ULONG m_nEdidIndex = 0;
    ULONG m_nMcuInfo[3] = {};
    ULONG m_nMcuMode = 0;
    char m_szMcuString[OVERLAY_TEXT_FIELD] = {};
    // The watchdog request (0, or the value with bit 31 set) for the worker-thread supervision.
    ULONG m_nWatchdogRequest = 0;

    OVERLAY_CHANNEL m_Overlay[OVERLAY_CHANNELS] = {};

    // Vendor-request pass-through: the transfer buffer, the bytes of a pending response (0: none)
    // and the start flag the start command clears.
    UCHAR m_VendorBuffer[VENDOR_TRANSFER_BUFFER] = {};
    ULONG m_nVendorResponseLength = 0;
    BOOLEAN m_bVendorStarted = FALSE;
};
