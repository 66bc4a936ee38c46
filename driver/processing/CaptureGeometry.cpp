/*
 * Plans a video pin's bounce-buffer and client geometry from the requested size, bit count and
 * frame interval. Both entries share one planner. It picks the native size, either by matching
 * width, height and interval or by fixing it at the standard's full frame for patch and scaled
 * plans. It then checks that every length fits 31 bits, fills the geometry, and publishes the
 * native size in the device's shared capture-window fields.
 */
#include "driver/processing/CaptureGeometry.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "driver/core/Device.h"
#include "driver/core/SharedFields.h"
#include "platform/ks/KsFormats.h"

namespace {

bool OneOf(ULONGLONG value, std::initializer_list<ULONGLONG> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Lines per bounce buffer for a requested size and frame interval: one field at field rates, both
// fields where the client wants one field's lines at frame rate (the device then still sends
// whole frames, and the pipeline picks a field), otherwise the requested height.
ULONG NativeHeight(ULONG w, ULONG h, LONGLONG t) {
    // 640, 704 and 720 are in both the wide and the mid sets.
    const bool wide = OneOf(w, {640, 704, 720});
    const bool mid = OneOf(w, {256, 320, 352, 360, 640, 704, 720});
    const bool small = OneOf(w, {160, 176, 180});
    const bool fieldRate525 = t == 166833 || t == 166667;
    const bool frameRate525 = t == 333667 || t == 333333;
    // For example, 720 x 480 at 166833 gives 240 lines, one field.
    if (wide && h == 480 && fieldRate525) {
        return 240;
    }
    if (wide && h == 576 && t == 200000) {
        return 288;
    }
    // For example, 352 x 240 at 333667 gives 480 lines: both fields are sent and one is picked
    // later.
    if (mid && h == 240 && frameRate525) {
        return 480;
    }
    if (mid && h == 288 && t == 400000) {
        return 576;
    }
    if (small && h == 120 && fieldRate525) {
        return 240;
    }
    // At 120 lines the small widths accept more intervals than the other frame-rate cases.
    if (small && h == 120 && OneOf(static_cast<ULONGLONG>(t), {333330, 333333, 333340, 333667})) {
        return 480;
    }
    if (small && h == 144 && t == 200000) {
        return 288;
    }
    if (small && h == 144 && t == 400000) {
        return 576;
    }
    // With no match, the native height is the requested height. For example, 720 x 480 at 333667
    // stays 480.
    return h;
}

}  // namespace

namespace {

enum class PLAN { Native, Patch, Scaled };

ULONG FullFrameHeight(CDevice* pDevice) {
    // The read is atomic because the standard property can change on another thread. Its flag bits
    // are masked off before the 525-line test; any other standard gives 576.
    const ULONG standard =
        std::atomic_ref<ULONG>(pDevice->AnalogVideoDecoderStandardProperty).load(std::memory_order_relaxed);
    return (standard & SETTING_VALUE_MASK & KS_AnalogVideo_525_Lines) != 0 ? 480 : 576;
}

NTSTATUS PlanGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount, LONGLONG avgTimePerFrame,
                      PLAN kind, VIDEO_PIN_GEOMETRY* pGeometry) {
    // These checks run before anything is written to the geometry or the device.
    if (pDevice == nullptr || pGeometry == nullptr || width == 0 || height == 0 || bitCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG nativeWidth = width;
    ULONG nativeHeight = NativeHeight(width, height, avgTimePerFrame);
    // Patch and scaled plans ignore the requested size for the native frame.
    if (kind != PLAN::Native) {
        nativeWidth = 720;
        nativeHeight = FullFrameHeight(pDevice);
    }
    // Two bytes per native pixel. For example, 720 x 576 gives 829440 bytes.
    const ULONGLONG nativeSize = ULONGLONG{nativeWidth} * nativeHeight * 2;
    // For example, 640 x 480 at 24 bits gives 921600 bytes.
    const ULONGLONG outputSize = ULONGLONG{width} * height * bitCount / 8;
    const ULONGLONG bufferSize =
        kind == PLAN::Patch ? ULONGLONG{PATCH_BOUNCE_BUFFER_SIZE} : nativeSize + VIDEO_BUFFER_HEADER;
    // Every later length is derived from these; none may wrap.
    if (bufferSize > 0x7FFFFFFF || outputSize > 0x7FFFFFFF || ULONGLONG{width} * 2 * height > 0x7FFFFFFF ||
        bufferSize < nativeSize + VIDEO_BUFFER_HEADER) {
        return STATUS_INVALID_PARAMETER;
    }
    VIDEO_PIN_GEOMETRY g;
    g.nNativeWidth = nativeWidth;
    g.nNativeHeight = nativeHeight;
    g.nNativeFrameSize = static_cast<ULONG>(nativeSize);
    g.nBufferSize = static_cast<ULONG>(bufferSize);
    g.nOutputWidth = width;
    g.nOutputHeight = height;
    // The stride equals the width in pixels.
    g.nOutputStride = width;
    g.nOutputFrameSize = static_cast<ULONG>(outputSize);
    g.nOutputBitCount = bitCount;
    g.llAvgTimePerFrame = avgTimePerFrame;
    g.bScaled = kind == PLAN::Scaled;
    *pGeometry = g;
    // The capture window follows the most recently created video pin.
    // Read by the state changes of other pins and the supervision thread meanwhile.
    StoreShared(pDevice->m_nVideoFormatWidth, nativeWidth);
    StoreShared(pDevice->m_nVideoFormatHeight, nativeHeight);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ComputeNativeCaptureGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount,
                                      LONGLONG avgTimePerFrame, VIDEO_PIN_GEOMETRY* pGeometry) {
    // Either patch property selects the fixed patch buffer. A null device falls through to a
    // native plan, which then fails its parameter check.
    const bool patch = pDevice != nullptr && (pDevice->CustomInstancesPossibleProperty != 0 ||
                                              pDevice->CustomAnalogVideoFlexibleResolutionPatchProperty != 0);
    return PlanGeometry(pDevice, width, height, bitCount, avgTimePerFrame, patch ? PLAN::Patch : PLAN::Native,
                        pGeometry);
}

NTSTATUS ComputeScaledCaptureGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount,
                                      LONGLONG avgTimePerFrame, VIDEO_PIN_GEOMETRY* pGeometry) {
    return PlanGeometry(pDevice, width, height, bitCount, avgTimePerFrame, PLAN::Scaled, pGeometry);
}
