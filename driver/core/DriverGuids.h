// The driver's GUID family {6F814BE9-9AF6-43CF-9249-C034xxxxxxxx}: filter reference GUIDs, pin
// names and categories and medium sets. Bytes 11 and 12 carry a filter instance number (34 5A in
// the template), bytes 13 and 14 name the use and byte 15 is always 0x11.
#pragma once

#include "platform/com/Guid.h"
#include "platform/kernel/NtTypes.h"

// Bytes 13 and 14 of a driver GUID.
enum DRIVER_GUID_USE : USHORT {
    DriverGuidVideoCaptureFilter = 0x0002,
    DriverGuidAudioCaptureFilter = 0x0003,
    DriverGuidCrossbarFilter = 0x0004,
    DriverGuidTunerFilter = 0x0005,
    DriverGuidTvAudioFilter = 0x0006,
    DriverGuidVirtualVideoFilter = 0x000A,
    DriverGuidVirtualAudioFilter = 0x000B,
    DriverGuidVideoCapturePinName = 0x0100,
    DriverGuidAudioCapturePinName = 0x0101,
    DriverGuidAnalogAudioInputPin = 0x0102,
    DriverGuidVolumeMuteNodeName = 0x0110,
};

// Medium sets: byte 13 is 0x02, byte 14 names the wire.
enum DRIVER_MEDIUM : UCHAR {
    DriverMediumCrossbarVideoOut = 0x00,  // crossbar video output -> capture analog video input
    DriverMediumCrossbarAudioOut = 0x01,  // crossbar audio output -> capture analog audio input
    DriverMediumTunerVideoOut = 0x02,     // tuner video output -> crossbar input
    DriverMediumTunerAudioOut = 0x03,     // tuner audio output -> TV audio input
    DriverMediumTvAudioOut = 0x04,        // TV audio output -> crossbar input
};

inline constexpr UCHAR DRIVER_GUID_TEMPLATE_HIGH = 0x34;
inline constexpr UCHAR DRIVER_GUID_TEMPLATE_LOW = 0x5A;
// Filter instance numbers that fit bytes 11 and 12.
inline constexpr ULONG DRIVER_GUID_MAX_INSTANCE = 128;

constexpr GUID DriverGuid(UCHAR high, UCHAR low, USHORT use) {
    return GUID{
        0x6F814BE9,
        0x9AF6,
        0x43CF,
        {0x92, 0x49, 0xC0, high, low, static_cast<UCHAR>(use >> 8), static_cast<UCHAR>(use & 0xFF), 0x11}};
}

// The template value (bytes 11 and 12 = 34 5A).
constexpr GUID DriverTemplateGuid(USHORT use) {
    return DriverGuid(DRIVER_GUID_TEMPLATE_HIGH, DRIVER_GUID_TEMPLATE_LOW, use);
}

// Instance number k (1..128): byte 11 = 0x34 + k / 100, byte 12 = k % 100 as packed BCD.
constexpr GUID DriverInstanceGuid(USHORT use, ULONG k) {
    const ULONG tens = (k % 100) / 10;
    const ULONG ones = k % 10;
    return DriverGuid(static_cast<UCHAR>(DRIVER_GUID_TEMPLATE_HIGH + k / 100),
                      static_cast<UCHAR>((tens << 4) | ones), use);
}

constexpr GUID DriverMediumSet(DRIVER_MEDIUM medium) {
    return DriverTemplateGuid(static_cast<USHORT>(0x0200 | medium));
}

// The reference GUID of the filter in per-instance slot n: m = n & 0x7F; 0..63 give k = m + 1,
// 64 keeps the template value, 65..127 give k = m.
constexpr GUID DriverSlotGuid(USHORT use, ULONG n) {
    const ULONG m = n & 0x7F;
    if (m == 64) {
        return DriverTemplateGuid(use);
    }
    return DriverInstanceGuid(use, m < 64 ? m + 1 : m);
}

static_assert(DriverInstanceGuid(DriverGuidVideoCaptureFilter, 7).Data4[3] == 0x34 &&
              DriverInstanceGuid(DriverGuidVideoCaptureFilter, 7).Data4[4] == 0x07);
static_assert(DriverInstanceGuid(DriverGuidVideoCaptureFilter, 45).Data4[4] == 0x45);
static_assert(DriverInstanceGuid(DriverGuidVideoCaptureFilter, 126).Data4[3] == 0x35 &&
              DriverInstanceGuid(DriverGuidVideoCaptureFilter, 126).Data4[4] == 0x26);
