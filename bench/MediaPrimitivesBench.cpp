// The media primitives on 720x480 YUY2 pictures and their planes, each at level 0 and at the best
// level of this processor, against a memcpy of one such picture (691200 bytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/FramePipelineBench.h"
#include "bench/RatioReporter.h"
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/ProcessorLevel.h"

namespace {

constexpr LONG kWidth = 720;
constexpr LONG kHeight = 480;
// Two bytes per YUY2 pixel: a line is 1440 bytes and a picture 1440 × 480 = 691200.
constexpr LONG kPitch = 2 * kWidth;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kPitch) * kHeight;  // 691200

// Step is the line length in bytes as AllocPlane reports it; width is in samples, and the height
// is not kept, so every caller passes it.
struct Plane {
    UCHAR* data = nullptr;
    LONG step = 0;
    LONG width = 0;
};

// Four frames of a moving scene (a drifting pattern, a moving box, sensor noise), each as a YUY2
// picture and split into Y, U and V planes, plus output planes and pictures to work in.
struct Scene {
    std::vector<std::vector<UCHAR>> frames;
    // Indexed by frame, then component: 0 is Y at full width, 1 and 2 are U and V at half width.
    Plane planes[4][3];
    // One destination shared by the split, median and blend benchmarks; each overwrites the
    // others' results, which none reads back.
    Plane out[3];
    // A copy of frame 0 that the mirror and reorder benchmarks change in place, so each round
    // starts from the last round's output.
    std::vector<UCHAR> picture;
    std::vector<UCHAR> copy;
    Plane field;  // 720 x 240
    Plane frame;  // 720 x 480

    Scene() {
        std::mt19937 random(2024);
        for (int t = 0; t < 4; ++t) {
            std::vector<UCHAR> f(kFrameBytes);
            for (LONG y = 0; y < kHeight; ++y) {
                for (LONG x = 0; x < kPitch; ++x) {
                    const bool box = x / 2 >= 200 + 12 * t && x / 2 < 320 + 12 * t && y >= 150 && y < 300;
                    const int base =
                        (x % 2 == 0) ? (x / 2 + 2 * y + 5 * t) % 220 + 16 : 128 + ((x / 4 + y) % 32) - 16;
                    // Noise adds -2 to 2; inside the box the result stays within 118 to 229,
                    // outside within 14 to 237, so the cast never wraps.
                    const int value = (box ? 235 - base / 2 : base) + static_cast<int>(random() % 5) - 2;
                    f[static_cast<std::size_t>(y * kPitch + x)] = static_cast<UCHAR>(value);
                }
            }
            frames.push_back(std::move(f));
        }
        for (int t = 0; t < 4; ++t) {
            for (int c = 0; c < 3; ++c) {
                // U and V at half width, because YUY2 carries one U and one V per pixel pair.
                planes[t][c] = NewPlane(c == 0 ? kWidth : kWidth / 2, kHeight);
            }
            UCHAR* dst[3] = {planes[t][0].data, planes[t][1].data, planes[t][2].data};
            const LONG steps[3] = {planes[t][0].step, planes[t][1].step, planes[t][2].step};
            // Each frame is split once here, so the deinterlacer benchmarks time only their own
            // work on ready planes.
            SplitYuy2ToPlanes(frames[static_cast<std::size_t>(t)].data(), kPitch, dst, steps,
                              {kWidth, kHeight});
        }
        for (int c = 0; c < 3; ++c) {
            out[c] = NewPlane(c == 0 ? kWidth : kWidth / 2, kHeight);
        }
        picture = frames[0];
        copy.resize(kFrameBytes);
        field = NewPlane(kWidth, kHeight / 2);
        for (LONG y = 0; y < kHeight / 2; ++y) {
            std::memcpy(field.data + y * field.step, planes[0][0].data + 2 * y * planes[0][0].step, kWidth);
        }
        // The resize target, twice the field's height.
        frame = NewPlane(kWidth, kHeight);
    }

    static Plane NewPlane(LONG width, LONG height) {
        Plane p;
        p.width = width;
        p.data = AllocPlane(width, height, &p.step);
        return p;
    }
};

// Built once, on first call; main calls it before any run so the build falls outside every timing.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

// The first argument is the level; the label shows the level in effect afterwards as
// CurrentProcessorLevel reports it.
void UseLevel(benchmark::State& state) {
    SelectProcessorLevel(static_cast<LONG>(state.range(0)));
    state.SetLabel("level " + std::to_string(CurrentProcessorLevel()));
}

// Level 0 always, and the best level only when above 0, so a processor whose best is 0 runs each
// benchmark once; names become e.g. BM_SplitYuy2ToPlanes/0.
void Levels(benchmark::internal::Benchmark* b) {
    b->Arg(0);
    if (QueryProcessorLevel() > 0) {
        b->Arg(QueryProcessorLevel());
    }
}

// The same two buffers each round, so this is a warm copy, the yardstick every ratio divides by.
void BM_Memcpy691200(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        std::memcpy(s.copy.data(), s.frames[1].data(), kFrameBytes);
        benchmark::DoNotOptimize(s.copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy691200);

void BM_SplitYuy2ToPlanes(benchmark::State& state) {
    UseLevel(state);
    Scene& s = TheScene();
    UCHAR* dst[3] = {s.out[0].data, s.out[1].data, s.out[2].data};
    const LONG steps[3] = {s.out[0].step, s.out[1].step, s.out[2].step};
    for (auto _ : state) {
        SplitYuy2ToPlanes(s.frames[1].data(), kPitch, dst, steps, {kWidth, kHeight});
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_SplitYuy2ToPlanes)->Apply(Levels);

void BM_ResizePlaneLinear(benchmark::State& state) {
    UseLevel(state);
    Scene& s = TheScene();
    for (auto _ : state) {
        // The whole 720 × 240 field to 720 × 480; the 1.0 and 2.0 match 720 / 720 and 480 / 240.
        ResizePlaneLinear(s.field.data, {kWidth, kHeight / 2}, s.field.step, {0, 0, kWidth, kHeight / 2},
                          s.frame.data, s.frame.step, {kWidth, kHeight}, 1.0, 2.0, MediaInterLinear);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ResizePlaneLinear)->Apply(Levels);

void BM_DeinterlaceMedianThreshold(benchmark::State& state) {
    UseLevel(state);
    Scene& s = TheScene();
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            const UCHAR* src[4] = {s.planes[0][c].data, s.planes[1][c].data, s.planes[2][c].data,
                                   s.planes[3][c].data};
            DeinterlaceMedianThreshold(src, s.planes[0][c].step, s.out[c].data, s.out[c].step,
                                       {s.planes[0][c].width, kHeight}, 12, 1, 1, 1, 0);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeinterlaceMedianThreshold)->Apply(Levels);

void BM_DeinterlaceBlend(benchmark::State& state) {
    UseLevel(state);
    Scene& s = TheScene();
    // One state per component, created before and freed after the timed loop, so neither counts.
    BlendDeinterlacerState* blend[3] = {};
    for (int c = 0; c < 3; ++c) {
        CreateBlendDeinterlacer({s.planes[0][c].width, kHeight}, 5, 9, 0.7, 0.3, &blend[c]);
    }
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            const UCHAR* src[3] = {s.planes[0][c].data, s.planes[1][c].data, s.planes[2][c].data};
            DeinterlaceBlend(src, s.planes[0][c].step, s.out[c].data, s.out[c].step,
                             {s.planes[0][c].width, kHeight}, 1, 1, 1, blend[c]);
        }
        benchmark::ClobberMemory();
    }
    for (auto* b : blend) {
        FreeBlendDeinterlacer(b);
    }
}
BENCHMARK(BM_DeinterlaceBlend)->Apply(Levels);

void BM_Mirror16InPlace(benchmark::State& state) {
    UseLevel(state);
    Scene& s = TheScene();
    // The second argument is the axis, registered as 0, 1 and 2 below.
    const auto axis = static_cast<LONG>(state.range(1));
    for (auto _ : state) {
        Mirror16InPlace(s.picture.data(), kPitch, {kWidth, kHeight}, axis);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
// Names come out as level/axis, e.g. BM_Mirror16InPlace/0/2, so the goal prefix ending in "/"
// covers every axis at the best level.
BENCHMARK(BM_Mirror16InPlace)->Apply([](benchmark::internal::Benchmark* b) {
    for (LONG axis : {0, 1, 2}) {
        b->Args({0, axis});
        if (QueryProcessorLevel() > 0) {
            b->Args({QueryProcessorLevel(), axis});
        }
    }
});

void BM_ReorderChannels4InPlace(benchmark::State& state) {
    UseLevel(state);
    Scene& s = TheScene();
    // Read either way, this table swaps the second and fourth byte of each four-byte group, U and
    // V in YUY2; 360 groups fill a 1440-byte line, and each round undoes the last.
    const LONG order[4] = {0, 3, 2, 1};
    for (auto _ : state) {
        ReorderChannels4InPlace(s.picture.data(), kPitch, {kWidth / 2, kHeight}, order);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReorderChannels4InPlace)->Apply(Levels);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TheScene();
    // Goal prefixes must carry the same level number the runs were registered with.
    const std::string best = std::to_string(QueryProcessorLevel());
    std::vector<kv::bench::RatioReporter::Goal> goals = {
        {"BM_SplitYuy2ToPlanes/" + best, 2.0},       {"BM_Mirror16InPlace/" + best + "/", 2.0},
        {"BM_ReorderChannels4InPlace/" + best, 2.0}, {"BM_ResizePlaneLinear/" + best, 4.0},
        {"BM_DeinterlaceBlend/" + best, 15.0},       {"BM_DeinterlaceMedianThreshold/" + best, 15.0},
    };
    // The frame pipeline's goals join these; a goal whose prefix matches no run prints nothing.
    for (auto& goal : kv::bench::FramePipelineGoals()) {
        goals.push_back(goal);
    }
    // Must equal the memcpy benchmark's registered name, or Finalize finds no base and prints no
    // ratios.
    kv::bench::RatioReporter reporter("BM_Memcpy691200", goals);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Each benchmark's UseLevel leaves its level selected, so the best level is put back at the
    // end.
    SelectProcessorLevel(QueryProcessorLevel());
    return 0;
}
