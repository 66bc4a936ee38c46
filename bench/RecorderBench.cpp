// The recorder's own cost per 720x480 picture: the packed-to-planar step, FFV1 encoding and the
// Matroska write (one encoder thread, so that the CPU time is all of it), and the same with the
// pictures stored raw, against a memcpy of one picture measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "tools/kvcap/RecordMuxer.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 2;  // 691200
constexpr int kScenes = 8;

// Pictures that change from frame to frame as a camera's do: ramps, a moving box and noise.
std::vector<std::vector<std::uint8_t>> Scenes() {
    std::mt19937 random(3817);
    std::vector<std::vector<std::uint8_t>> scenes(kScenes, std::vector<std::uint8_t>(kFrameBytes));
    for (int t = 0; t < kScenes; ++t) {
        std::uint8_t* p = scenes[static_cast<std::size_t>(t)].data();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < 2 * kWidth; ++x) {
                const bool box =
                    x / 2 >= 200 + 12 * t && x / 2 < 320 + 12 * t && y >= kHeight / 3 && y < 2 * kHeight / 3;
                const int base =
                    x % 2 == 0 ? (x / 2 + 2 * y + 5 * t) % 220 + 16 : 128 + (x / 4 + y) % 32 - 16;
                p[y * 2 * kWidth + x] = static_cast<std::uint8_t>((box ? 235 - base / 2 : base) +
                                                                  static_cast<int>(random() % 5) - 2);
            }
        }
    }
    return scenes;
}

const std::vector<std::vector<std::uint8_t>>& TheScenes() {
    static const auto scenes = Scenes();
    return scenes;
}

void BM_Memcpy691200(benchmark::State& state) {
    const auto& scenes = TheScenes();
    std::vector<std::uint8_t> copy(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), scenes[1].data(), kFrameBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy691200);

void RecordFrames(benchmark::State& state, const char* codec) {
    const auto& scenes = TheScenes();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kv-record-bench-" + std::string(codec) + ".mkv"))
            .string();
    kvcap::RecordMuxerOptions options;
    options.path = path;
    options.codec = codec;
    options.audio = false;
    options.threads = 1;
    std::string error;
    bool fileError = false;
    auto muxer = kvcap::RecordMuxer::Open(options, error, fileError);
    kvcap::RecordVideoShape shape{kWidth, kHeight, false, 333667, 525, true};
    if (!muxer || !muxer->Start(shape, std::nullopt, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::int64_t time = 0;
    std::size_t scene = 0;
    for (auto _ : state) {
        if (!muxer->WriteVideo(scenes[scene].data(), kFrameBytes, time, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        scene = (scene + 1) % scenes.size();
        time += 333667;
    }
    muxer->Finish(error);
    state.counters["bytes_per_frame"] = static_cast<double>(std::filesystem::file_size(path)) /
                                        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    std::filesystem::remove(path);
}

void BM_RecordFfv1Frame(benchmark::State& state) {
    RecordFrames(state, "ffv1");
}
BENCHMARK(BM_RecordFfv1Frame)->Unit(benchmark::kMillisecond);

void BM_RecordRawvideoFrame(benchmark::State& state) {
    RecordFrames(state, "rawvideo");
}
BENCHMARK(BM_RecordRawvideoFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TheScenes();
    // 29.97 pictures a second leave 33 ms each: one encoder thread should need at most half of it,
    // about 1500 memcpys of a picture on this machine (12 us each).
    kv::bench::RatioReporter reporter("BM_Memcpy691200",
                                      {{"BM_RecordFfv1Frame", 1500.0}, {"BM_RecordRawvideoFrame", 200.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
