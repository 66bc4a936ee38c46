// Frame delivery through the device host against the driver in the capturing process: the CPU
// both processes spend per 720x480 frame of a kvcap capture, as a multiple of one frame's memcpy.
// The emulated device's own work is in both; the difference is what the socket and the ring cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrameBytes = 720 * 480 * 2;
constexpr int kFrames = 60;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds (user + system) a running process has used, from /proc.
double ProcessCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command.
    if (fields.size() < 13) {
        return 0;
    }
    return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t Spawn(std::vector<std::string> args) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// One capture of kFrames; the CPU seconds of the kvcap process.
double CaptureCpu(bool host, const fs::path& store) {
    const pid_t child =
        Spawn({KVCAP_PATH, host ? "--host" : "--embedded", "--registry", store.string(), "capture", "--pin",
               "video", "--size", "720x480", "--frames", std::to_string(kFrames), "--quiet"});
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct HostFixture {
    fs::path dir;
    pid_t host = -1;

    HostFixture() {
        std::string pattern = (fs::temp_directory_path() / "kvhost-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        fs::create_directory(dir / "run");
        fs::create_directory(dir / "store");
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        host = Spawn({KVHOSTD_PATH, "--foreground", "--registry", (dir / "store").string()});
        while (!fs::exists(dir / "run" / "kvhostd.sock")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HostFixture() {
        kill(host, SIGTERM);
        waitpid(host, nullptr, 0);
        fs::remove_all(dir);
    }
};

void BM_Memcpy691200(benchmark::State& state) {
    std::vector<char> src(kFrameBytes, 1);
    std::vector<char> dst(kFrameBytes, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy691200);

// CPU per frame of client and host together, reported as manual time per frame.
void RunCapture(benchmark::State& state, bool throughHost) {
    HostFixture fixture;
    for (auto _ : state) {
        const double hostBefore = ProcessCpu(fixture.host);
        double cpu = CaptureCpu(throughHost, fixture.dir / "store");
        cpu += throughHost ? ProcessCpu(fixture.host) - hostBefore : 0.0;
        state.SetIterationTime(cpu / kFrames);
    }
}

void BM_DeliveryEmbedded720x480(benchmark::State& state) {
    RunCapture(state, false);
}
BENCHMARK(BM_DeliveryEmbedded720x480)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_DeliveryThroughHost720x480(benchmark::State& state) {
    RunCapture(state, true);
}
BENCHMARK(BM_DeliveryThroughHost720x480)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
