/*
 * Runs one fuzz input through the driver's frame pipeline with no device behind it. A Reader takes
 * bytes in order to set the device's settings, build a capture geometry (computed, or raw within
 * bounds), optionally create a deinterlacer, and then feed up to six frames whose bounce and
 * client buffer sizes sit near or far from the geometry's. After the pipeline and deinterlacers
 * are released, any block left under the harness's bounce tag is reported.
 */
#include "fuzz/pipeline/PipelineFuzzHarness.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/Device.h"
#include "driver/processing/FramePipeline.h"
#include "platform/kernel/Pool.h"

namespace kv::fuzz {
namespace {

// Every bounce buffer is allocated under this tag, and the final check expects none outstanding.
inline constexpr ULONG kBounceTag = MakePoolTag("Fbnc");
// Keeps one input to a few frames of at most standard definition.
inline constexpr ULONG kMaxFrames = 6;
// 720 * 576 * 2 + 64 = 829,504 bytes.
inline constexpr ULONG kMaxBuffer = 720 * 576 * 2 + 64;

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Past the end of the input every read yields 0, so a short input still runs to the end with
    // zero choices.
    std::uint8_t Byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    // Word combines two bytes into a 16-bit value and Long combines two words into 32 bits.
    std::uint32_t Word() { return Byte() | (std::uint32_t{Byte()} << 8); }
    std::uint32_t Long() { return Word() | (Word() << 16); }
    template <typename T, std::size_t N>
    T Pick(const T (&choices)[N]) {
        return choices[Byte() % N];
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// Each table mixes regular choices with edge values, such as widths of 1 and 2, heights of 1 and
// 3, and an interval of 0.
constexpr ULONG kWidths[] = {160, 176, 180, 256, 320, 352, 360, 640, 704, 720, 100, 2, 1};
constexpr ULONG kHeights[] = {120, 144, 240, 288, 480, 576, 100, 3, 1};
constexpr LONGLONG kIntervals[] = {166833, 166667, 200000, 333667, 333333, 333340, 400000, 0, 1000000};
constexpr ULONG kStandards[] = {0x1, 0x10, 0x0, 0x800, 0x100000, 0x11};

void ReadSettings(Reader& in, CDevice* device) {
    device->AnalogVideoDecoderStandardProperty = in.Pick(kStandards);
    // Bits 0 to 4 set one flag each, and bits 5 and 6 set a count from 0 to 3. For flags 0x6B,
    // bits 0, 1 and 3 are set and the count is 3.
    const std::uint8_t flags = in.Byte();
    device->CustomAnalogVideoFlexibleResolutionPatchProperty = flags & 1;
    device->CustomInstancesPossibleProperty = (flags >> 1) & 1;
    device->CustomAnalogVideoHorizontalMirrorProperty[0] = (flags >> 2) & 1;
    device->CustomAnalogVideoVerticalMirrorProperty[0] = (flags >> 3) & 1;
    device->m_bVbiStreamOpen = (flags >> 4) & 1;
    device->CustomAnalogVideoMultiSyncChannels1 = (flags >> 5) & 3;
    const std::uint8_t mode = in.Byte();
    // Mode bytes below 200 pick a type from 0 to 4; higher bytes store a raw 32-bit value.
    device->CustomAnalogVideoDeinterlaceTypeProperty[0] = mode < 200 ? mode % 5 : in.Long();
}

// A planned geometry, or one read whole from the input.
VIDEO_PIN_GEOMETRY ReadGeometry(Reader& in, CDevice* device) {
    VIDEO_PIN_GEOMETRY g;
    const ULONG width = in.Pick(kWidths);
    const ULONG height = in.Pick(kHeights);
    const LONGLONG interval = in.Pick(kIntervals);
    // 224 of the 256 byte values take the computed geometry, at 16 or 24 bits.
    if (in.Byte() < 224) {
        ComputeNativeCaptureGeometry(device, width, height, in.Byte() < 200 ? 16 : 24, interval, &g);
        return g;
    }
    g.nNativeWidth = in.Word() % 800;
    g.nNativeHeight = in.Word() % 600;
    g.nNativeFrameSize = in.Byte() < 128 ? g.nNativeWidth * g.nNativeHeight * 2 : in.Long() % kMaxBuffer;
    g.nBufferSize = g.nNativeFrameSize + VIDEO_BUFFER_HEADER;
    g.nOutputWidth = in.Word() % 800;
    g.nOutputHeight = in.Word() % 600;
    // The stride exceeds the width by 0 to 3.
    g.nOutputStride = g.nOutputWidth + in.Byte() % 4;
    g.nOutputBitCount = 16;
    g.nOutputFrameSize = in.Byte() < 128 ? g.nOutputWidth * g.nOutputHeight * 2 : in.Long() % kMaxBuffer;
    g.llAvgTimePerFrame = in.Pick(kIntervals);
    return g;
}

// A size near `nominal`: exact, a little short or long, or anything.
ULONG NearSize(Reader& in, ULONG nominal) {
    switch (in.Byte() % 4) {
        case 0:
        case 1:
            return nominal;
        case 2:
            return nominal + (in.Byte() % 8) - std::min<ULONG>(nominal, 4);
        default:
            return in.Long() % kMaxBuffer;
    }
}

}  // namespace

std::string RunPipelineInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    auto device = std::make_unique<CDevice>();
    ReadSettings(in, device.get());
    VIDEO_PIPELINE pipeline;
    pipeline.Geometry = ReadGeometry(in, device.get());
    const VIDEO_PIN_GEOMETRY& g = pipeline.Geometry;
    // Returns before anything is allocated, and the device is freed by its unique_ptr.
    if (g.nBufferSize > kMaxBuffer * 10 || g.nOutputFrameSize > kMaxBuffer) {
        return "";  // the harness's own limit, not a finding
    }
    // Remainder 0 sizes the deinterlacer to the output, 1 gives it its own size and bit count, and
    // 2 creates none.
    switch (in.Byte() % 3) {
        case 0:
            CreateChannelDeinterlacer(device.get(), 0, g.nOutputWidth, g.nOutputHeight, 16);
            break;
        case 1:
            CreateChannelDeinterlacer(device.get(), 0, in.Word() % 800, in.Word() % 600,
                                      in.Byte() < 128 ? 16 : 32);
            break;
        default:
            break;
    }
    const ULONG frames = in.Byte() % (kMaxFrames + 1);
    std::vector<UCHAR> client;
    for (ULONG i = 0; i < frames; ++i) {
        // The size may be 0; the allocation and fill still use at least 1 byte, while the job is
        // told the real size.
        const ULONG bufferSize = std::min(NearSize(in, g.nBufferSize), kMaxBuffer * 10);
        auto* buffer = static_cast<UCHAR*>(
            ExAllocatePoolWithTag(NonPagedPool, std::max<ULONG>(bufferSize, 1), kBounceTag));
        if (buffer == nullptr) {
            return "bounce buffer allocation failed";
        }
        std::memset(buffer, in.Byte(), std::max<ULONG>(bufferSize, 1));
        buffer[0] = in.Byte();
        // Filled with 0x5A; an empty client buffer is passed as a null pointer with an extent of
        // 0.
        client.assign(std::min(NearSize(in, g.nOutputFrameSize), kMaxBuffer), 0x5A);
        VIDEO_FRAME_JOB job;
        job.pPipeline = &pipeline;
        job.pBuffer = buffer;
        job.nBufferSize = bufferSize;
        job.pClientData = client.empty() ? nullptr : client.data();
        job.nFrameExtent = static_cast<ULONG>(client.size());
        // The harness never frees the bounce buffer: the check after ReleaseVideoPipeline expects
        // every block under kBounceTag to have been freed.
        ProcessVideoFrame(device.get(), &job);
        // Only the byte 0xA5, 1 value in 256, drops channel 0's deinterlace history between
        // frames.
        if (in.Byte() == 0xA5) {
            InvalidateDeinterlaceHistory(device.get(), 0);
        }
    }
    ReleaseVideoPipeline(&pipeline);
    FreeAllChannelDeinterlacers(device.get());
    if (pool::OutstandingBlocks(kBounceTag) != 0) {
        return "bounce buffers outlived the pin";
    }
    return "";
}

}  // namespace kv::fuzz
