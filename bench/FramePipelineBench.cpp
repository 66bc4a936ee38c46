// The frame pipeline per 720x480 frame as a video pin runs it: the weave of a two-field buffer and
// of the newest field pair into the client's buffer (cold: the buffers rotate through more memory
// than the last-level cache holds, as a stream's do), the small-size downscaler, the software
// deinterlacer's whole step per mode (split, filter, rebuild) and the mirror per axis.
#include "bench/FramePipelineBench.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/core/Device.h"
#include "driver/processing/FramePipeline.h"
#include "driver/processing/PipelineSteps.h"
#include "driver/processing/ProcessorLevel.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsFormats.h"

namespace {

constexpr ULONG kWidth = 720;
constexpr ULONG kHeight = 480;
constexpr ULONG kPitch = 2 * kWidth;
constexpr ULONG kFrameBytes = kPitch * kHeight;  // 691200
constexpr ULONG kTag = MakePoolTag("Bnch");
// Bounce and client buffers together well past a processor's last-level cache.
constexpr std::size_t kColdBytes = std::size_t{192} << 20;

// A moving scene of YUY2 bytes: drifting ramps, a box that moves and noise.
void PaintScene(UCHAR* p, ULONG width, ULONG lines, ULONG pitch, int t, std::mt19937& random) {
    for (ULONG y = 0; y < lines; ++y) {
        for (ULONG x = 0; x < 2 * width; ++x) {
            const bool box =
                x / 2 >= 200 + 12u * t && x / 2 < 320 + 12u * t && y >= lines / 3 && y < 2 * lines / 3;
            const int base = (x % 2 == 0) ? static_cast<int>((x / 2 + 2 * y + 5 * t) % 220 + 16)
                                          : static_cast<int>(128 + ((x / 4 + y) % 32) - 16);
            p[y * pitch + x] =
                static_cast<UCHAR>((box ? 235 - base / 2 : base) + static_cast<int>(random() % 5) - 2);
        }
    }
}

// A device context and a video pin's pipeline with the settings a benchmark asks for.
struct Pin {
    std::unique_ptr<CDevice> device = std::make_unique<CDevice>();
    VIDEO_PIPELINE pipeline;

    Pin(ULONG width, ULONG height, LONGLONG interval, ULONG deinterlace) {
        // The level the driver entry chooses.
        SelectProcessorLevel(QueryProcessorLevel());
        device->AnalogVideoDecoderStandardProperty = KS_AnalogVideo_NTSC_M;
        device->CustomAnalogVideoDeinterlaceTypeProperty[0] = deinterlace;
        ComputeNativeCaptureGeometry(device.get(), width, height, 16, interval, &pipeline.Geometry);
        CreateChannelDeinterlacer(device.get(), 0, width, height, 16);
    }
    ~Pin() {
        ReleaseVideoPipeline(&pipeline);
        FreeAllChannelDeinterlacers(device.get());
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
};

// Bounce buffers holding the scene as the device sends it, and client buffers, `count` of each.
struct Buffers {
    std::vector<UCHAR*> bounce;
    std::vector<std::vector<UCHAR>> client;
    ULONG bounceSize;

    Buffers(const VIDEO_PIN_GEOMETRY& g, std::size_t count) : bounceSize(g.nBufferSize) {
        std::mt19937 random(7);
        for (std::size_t i = 0; i < count; ++i) {
            auto* b = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bounceSize, kTag));
            std::memset(b, 0, VIDEO_BUFFER_HEADER);
            b[0] = (i % 2) != 0 ? 0xC0 : 0x80;
            PaintScene(b + VIDEO_BUFFER_HEADER, g.nNativeWidth, g.nNativeHeight, 2 * g.nNativeWidth,
                       static_cast<int>(i % 4), random);
            bounce.push_back(b);
            client.emplace_back(g.nOutputFrameSize, UCHAR{0});
        }
    }
    ~Buffers() {
        for (UCHAR* b : bounce) {
            ExFreePool(b);
        }
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    static std::size_t ColdCount(const VIDEO_PIN_GEOMETRY& g) {
        return kColdBytes / (g.nBufferSize + g.nOutputFrameSize) + 1;
    }
};

// A one-byte pool block the pipeline may free in place of a retained buffer, so that the
// benchmark's buffers stay its own and are used again.
UCHAR* Sentinel() {
    return static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 1, kTag));
}

NTSTATUS RunJob(Pin& pin, Buffers& buffers, std::size_t i) {
    VIDEO_FRAME_JOB job;
    job.pPipeline = &pin.pipeline;
    job.pBuffer = buffers.bounce[i];
    job.nBufferSize = buffers.bounceSize;
    job.pClientData = buffers.client[i].data();
    job.nFrameExtent = static_cast<ULONG>(buffers.client[i].size());
    return ProcessVideoFrame(pin.device.get(), &job);
}

// The yardstick's copy with the weave's memory: a different source and destination picture every
// time, from more memory than the cache holds. What a cold frame costs at least.
void BM_MemcpyCold691200(benchmark::State& state) {
    const std::size_t count = kColdBytes / (2 * std::size_t{kFrameBytes}) + 1;
    std::vector<std::vector<UCHAR>> src(count, std::vector<UCHAR>(kFrameBytes, 1));
    std::vector<std::vector<UCHAR>> dst(count, std::vector<UCHAR>(kFrameBytes, 2));
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(dst[i].data(), src[i].data(), kFrameBytes);
        benchmark::DoNotOptimize(dst[i].data());
        benchmark::ClobberMemory();
        i = (i + 1) % count;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_MemcpyCold691200);

void BM_WeaveFrame720x480(benchmark::State& state) {
    Pin pin(kWidth, kHeight, 333667, 1);
    Buffers buffers(pin.pipeline.Geometry, Buffers::ColdCount(pin.pipeline.Geometry));
    pin.pipeline.pRetainedFrame = Sentinel();  // past the black first frame
    std::size_t i = 0;
    for (auto _ : state) {
        RunJob(pin, buffers, i);
        pin.pipeline.pRetainedFrame = Sentinel();
        i = (i + 1) % buffers.bounce.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_WeaveFrame720x480);

// Field buffers of alternating parity: every one weaves the newest field of each parity.
void RunFieldPairs(benchmark::State& state, ULONG width, ULONG height) {
    Pin pin(width, height, 166833, 1);
    Buffers buffers(pin.pipeline.Geometry, Buffers::ColdCount(pin.pipeline.Geometry) & ~std::size_t{1});
    auto& fields = pin.pipeline.pRetainedField;
    fields[0][0] = Sentinel();
    fields[1][0] = Sentinel();
    std::size_t i = 0;
    for (auto _ : state) {
        RunJob(pin, buffers, i);
        // The field just handed over stays the benchmark's: the pipeline frees the sentinel.
        fields[i % 2][0] = Sentinel();
        i = (i + 1) % buffers.bounce.size();
    }
    fields[0][1] = fields[1][1] = nullptr;
}

void BM_FieldPair720x480(benchmark::State& state) {
    RunFieldPairs(state, kWidth, kHeight);
}
BENCHMARK(BM_FieldPair720x480);

void BM_SmallDownscale160x120(benchmark::State& state) {
    RunFieldPairs(state, 160, 120);
}
BENCHMARK(BM_SmallDownscale160x120);

// Pictures of the moving scene. The step works in place, so after the first rounds it sees its own
// output again; the box still moves from picture to picture, which is what its filters react to.
struct Scene {
    std::vector<std::vector<UCHAR>> frames;
    Scene() {
        std::mt19937 random(2024);
        for (int t = 0; t < 4; ++t) {
            frames.emplace_back(kFrameBytes);
            PaintScene(frames.back().data(), kWidth, kHeight, kPitch, t, random);
        }
    }
};

void BM_Deinterlace720x480(benchmark::State& state) {
    const auto mode = static_cast<ULONG>(state.range(0));
    Pin pin(kWidth, kHeight, 333667, mode);
    Scene scene;
    std::size_t t = 0;
    for (auto _ : state) {
        const YUY2_PICTURE picture{scene.frames[t].data(), kWidth, kHeight, kPitch};
        DeinterlacePicture(pin.device.get(), mode, picture);
        benchmark::ClobberMemory();
        t = (t + 1) % scene.frames.size();
    }
    state.SetLabel("level " + std::to_string(CurrentProcessorLevel()));
}
BENCHMARK(BM_Deinterlace720x480)->Arg(0)->Arg(2)->Arg(3);

// Axes: 1 horizontal, 2 vertical, 3 both.
void BM_Mirror720x480(benchmark::State& state) {
    const auto axes = static_cast<ULONG>(state.range(0));
    Pin pin(kWidth, kHeight, 333667, 1);
    pin.device->CustomAnalogVideoHorizontalMirrorProperty[0] = axes & 1;
    pin.device->CustomAnalogVideoVerticalMirrorProperty[0] = (axes >> 1) & 1;
    Scene scene;
    const YUY2_PICTURE picture{scene.frames[0].data(), kWidth, kHeight, kPitch};
    for (auto _ : state) {
        MirrorPicture(pin.device.get(), picture);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Mirror720x480)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

namespace kv::bench {

std::vector<RatioReporter::Goal> FramePipelineGoals() {
    return {
        {"BM_WeaveFrame720x480", 1.5},     {"BM_FieldPair720x480", 1.5},
        {"BM_Deinterlace720x480/0", 6.0},  {"BM_Deinterlace720x480/2", 12.0},
        {"BM_Deinterlace720x480/3", 15.0}, {"BM_Mirror720x480/", 2.5},
    };
}

}  // namespace kv::bench
