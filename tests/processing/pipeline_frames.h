// Bounce buffers shaped as the emulated device fills them (its test patterns, one field or both
// fields per buffer, the parity bit in header byte 0) and a pin's pipeline around them.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "driver/core/Device.h"
#include "driver/processing/FramePipeline.h"
#include "emulator/signal/Picture.h"
#include "platform/kernel/Pool.h"

namespace kv::processing::test {

inline constexpr ULONG kBounceTag = MakePoolTag("Tbnc");
inline constexpr UCHAR kParityBit = 0x40;

// One active line of a pattern at a width: the decoder scales 720 down by 4, 2 or 1, the most that
// still covers the width, and the line is cut to the width.
inline void RenderLine(emu::TestPattern pattern, ULONG width, unsigned line, unsigned parity,
                       std::uint64_t frame, UCHAR* out) {
    emu::ActiveLine active;
    active.pattern = pattern;
    active.line = line;
    active.parity = parity;
    active.frame = frame;
    active.scale = width <= 180 ? 4 : width <= 360 ? 2 : 1;
    emu::RenderActiveLine(active, std::span<std::uint8_t>(out, 2 * width));
}

// A bounce buffer of the geometry's size: field class holds the native lines of field `parity`,
// frame class the first field's lines then the second field's. Header byte 0 carries
// `headerParity` (the buffer's last field).
inline UCHAR* MakeBounceBuffer(const VIDEO_PIN_GEOMETRY& g, emu::TestPattern pattern, bool bothFields,
                               unsigned parity, unsigned headerParity, std::uint64_t frame) {
    auto* buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, g.nBufferSize, kBounceTag));
    std::memset(buffer, 0, VIDEO_BUFFER_HEADER);
    buffer[0] = static_cast<UCHAR>(0x80 | (headerParity != 0 ? kParityBit : 0));
    UCHAR* data = buffer + VIDEO_BUFFER_HEADER;
    const ULONG line = 2 * g.nNativeWidth;
    if (bothFields) {
        const ULONG fieldLines = g.nNativeHeight / 2;
        for (unsigned p = 0; p < 2; ++p) {
            for (ULONG k = 0; k < fieldLines; ++k) {
                RenderLine(pattern, g.nNativeWidth, k, p, frame, data + (p * fieldLines + k) * line);
            }
        }
    } else {
        for (ULONG k = 0; k < g.nNativeHeight; ++k) {
            RenderLine(pattern, g.nNativeWidth, k, parity, frame, data + k * line);
        }
    }
    return buffer;
}

// A video pin's pipeline on a device context, as pin creation sets it up.
class PinPipeline {
  public:
    PinPipeline(CDevice* device, ULONG width, ULONG height, LONGLONG interval, bool deinterlacer = true)
        : m_device(device) {
        m_status = ComputeNativeCaptureGeometry(device, width, height, 16, interval, &m_pipeline.Geometry);
        if (deinterlacer && m_status == STATUS_SUCCESS) {
            m_status = CreateChannelDeinterlacer(device, 0, width, height, 16);
        }
        m_client.resize(m_pipeline.Geometry.nOutputFrameSize);
    }
    ~PinPipeline() {
        ReleaseVideoPipeline(&m_pipeline);
        FreeChannelDeinterlacer(m_device, 0);
    }
    PinPipeline(const PinPipeline&) = delete;
    PinPipeline& operator=(const PinPipeline&) = delete;

    NTSTATUS status() const { return m_status; }
    const VIDEO_PIN_GEOMETRY& geometry() const { return m_pipeline.Geometry; }
    bool bothFieldsPerBuffer() const {
        // The frame class sizes are exactly those at 480 or 576 native lines.
        return m_pipeline.Geometry.nNativeHeight == 480 || m_pipeline.Geometry.nNativeHeight == 576;
    }

    // Runs one buffer into a client buffer that starts as 0xEE; returns the client buffer.
    const std::vector<UCHAR>& Run(UCHAR* buffer, NTSTATUS* status = nullptr) {
        std::fill(m_client.begin(), m_client.end(), UCHAR{0xEE});
        VIDEO_FRAME_JOB job;
        job.pPipeline = &m_pipeline;
        job.pBuffer = buffer;
        job.nBufferSize = m_pipeline.Geometry.nBufferSize;
        job.pClientData = m_client.data();
        job.nFrameExtent = static_cast<ULONG>(m_client.size());
        const NTSTATUS s = ProcessVideoFrame(m_device, &job);
        if (status != nullptr) {
            *status = s;
        }
        return m_client;
    }

  private:
    CDevice* m_device;
    VIDEO_PIPELINE m_pipeline;
    NTSTATUS m_status = STATUS_UNSUCCESSFUL;
    std::vector<UCHAR> m_client;
};

}  // namespace kv::processing::test
