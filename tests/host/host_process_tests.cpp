// kvhostd as its users run it: a host started by the test in a private runtime directory, and
// kvcap processes that reach the device through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/HostConnection.h"
#include "platform/ks/KsFilter.h"
#include "tests/tools/kvcap_process.h"

namespace {

namespace fs = std::filesystem;

// Outcome of one finished kvcap run: its exit code, its stdout parsed as JSON, and its stderr. The
// JSON is parsed with exceptions off, so output that is not valid JSON yields a discarded value,
// for which is_object() is false.
struct Ran {
    int exitCode = -1;
    nlohmann::json json;
    std::string err;
};

// Each test gets its own temporary tree holding run, store and client directories. The socket is
// expected under run, the host is given store as its registry, and kvcap runs are given client.
class HostProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvhostd-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place in the string's own buffer, so afterwards pattern
        // holds the name of the created directory.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "run");
        fs::create_directory(m_dir / "store");
        fs::create_directory(m_dir / "client");
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    }
    // The host is stopped before the tree is removed, so its socket and log go away with no
    // process still using them.
    void TearDown() override {
        StopHost();
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(m_dir);
    }

    // The path where the tests expect the host's socket: inside the directory that SetUp exported
    // as XDG_RUNTIME_DIR.
    fs::path Socket() const { return m_dir / "run" / "kvhostd.sock"; }

    // Starts the host in the foreground and waits until it answers on its socket.
    void StartHost(std::vector<std::string> extra = {}) {
        // Two emulated devices are served and the registry lives in store; any extra arguments are
        // appended after these.
        std::vector<std::string> args = {KVHOSTD_PATH, "--foreground",
                                         "--devices",  "emu:7E31:6522,emu:7E31:E100",
                                         "--registry", (m_dir / "store").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const fs::path log = m_dir / "host.log";
        m_host = fork();
        // In the child, stderr is redirected to host.log (created with mode 0600 and truncated) so
        // that HostLog can show why a host failed. The argv pointers point into args, which is
        // still alive when execv runs.
        if (m_host == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Exit code 127 if execv fails, which the parent's WNOHANG wait then reports as the
            // host having exited.
            _exit(127);
        }
        // The host is ready when a client's greeting is answered (or gone when it has exited).
        for (;;) {
            std::string why;
            if (kv::ipc::HostConnection::Connect(Socket(), why) != nullptr) {
                return;
            }
            int status = 0;
            // waitpid with WNOHANG returns 0 while the child still runs. Any other result fails
            // the assertion with the host's log and ends the polling.
            ASSERT_EQ(waitpid(m_host, &status, WNOHANG), 0) << "kvhostd exited: " << HostLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGTERM followed by a blocking wait reaps the host. m_host is reset so that a second call,
    // such as from TearDown, does nothing.
    void StopHost() {
        if (m_host > 0) {
            kill(m_host, SIGTERM);
            int status = 0;
            waitpid(m_host, &status, 0);
            m_host = -1;
        }
    }

    std::string HostLog() const { return kvcap_test::ReadFile(m_dir / "host.log"); }

    // The prefix goes in front of the kvcap path so a test can run kvcap through a wrapper such as
    // setpriv. --json always follows the path, and m_dir/client is passed to RunProcess with the
    // command.
    Ran Kvcap(const std::vector<std::string>& args, std::vector<std::string> prefix = {}) const {
        std::vector<std::string> all = std::move(prefix);
        all.insert(all.end(), {KVCAP_PATH, "--json"});
        all.insert(all.end(), args.begin(), args.end());
        const kvcap_test::ProcessRun run = kvcap_test::RunProcess(std::move(all), m_dir / "client");
        return {run.exitCode, nlohmann::json::parse(run.out, nullptr, false), run.err};
    }

    // The host status as printed by a kvcap host status run; a failed run leaves a value that is
    // not an object.
    nlohmann::json Status() const { return Kvcap({"host", "status"}).json; }

    // kvcap started and left running, its output in files under `dir`.
    pid_t StartKvcap(const std::vector<std::string>& args, const fs::path& dir) const {
        fs::create_directories(dir);
        std::vector<std::string> all = {KVCAP_PATH, "--json"};
        all.insert(all.end(), args.begin(), args.end());
        return kvcap_test::StartProcess(std::move(all), dir);
    }

    // The pins the host lists for all its clients, with their frame counts.
    static std::vector<nlohmann::json> Pins(const nlohmann::json& status) {
        std::vector<nlohmann::json> pins;
        for (const auto& client : status["clients"]) {
            for (const auto& pin : client["pins"]) {
                pins.push_back(pin);
            }
        }
        return pins;
    }

    fs::path m_dir;
    // -1 whenever no host process is running.
    pid_t m_host = -1;
};

TEST_F(HostProcess, SocketIsPrivateAndStatusListsTheDevices) {
    StartHost();
    struct stat info {};
    // The socket must exist, be a socket, and carry exactly 0600 in its permission bits.
    ASSERT_EQ(stat(Socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const nlohmann::json status = Status();
    ASSERT_TRUE(status.is_object()) << HostLog();
    EXPECT_EQ(status.value("status", ""), "STATUS_SUCCESS");
    ASSERT_EQ(status["devices"].size(), 2u);
    EXPECT_EQ(status["devices"][0].value("device", ""), "emu:7E31:6522");
    EXPECT_EQ(status["devices"][1].value("device", ""), "emu:7E31:E100");
    // The status request's own connection is the one client.
    EXPECT_EQ(status["clients"].size(), 1u);
}

TEST_F(HostProcess, AClientSeesTheFiltersOfItsDeviceOnly) {
    StartHost();
    // The second name differs only in letter case from the device list given to the host, so
    // Serves and SelectDevice must match it regardless of case.
    for (const std::string device : {"emu:7E31:6522", "EMU:7e31:e100"}) {
        SCOPED_TRACE(device);
        std::string why;
        auto host = kv::ipc::HostConnection::Connect(Socket(), why);
        ASSERT_NE(host, nullptr) << why;
        ASSERT_TRUE(host->Serves(device));
        host->SelectDevice(device);
        const auto filters = host->EnumerateFilters(nullptr);
        ASSERT_FALSE(filters.empty());
        // The text after the last colon gives pid_6522 or pid_e100. Each filter path must contain
        // that text in lowercase; the path itself is not lowercased before the search.
        const std::string pid = "pid_" + device.substr(device.rfind(':') + 1);
        for (const auto& filter : filters) {
            std::string path = filter.Path;
            std::string lowerPid = pid;
            for (char& c : lowerPid) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            EXPECT_NE(path.find(lowerPid), std::string::npos) << path;
        }
    }
}

TEST_F(HostProcess, ControlsSetInOneClientAreSeenByTheNext) {
    StartHost();
    // The set and the get run as separate kvcap processes, so the value can carry over only
    // through the host.
    const Ran set = Kvcap({"--host", "ctl", "--set", "brightness=200"});
    ASSERT_EQ(set.exitCode, 0) << set.err << HostLog();
    const Ran get = Kvcap({"--host", "ctl", "--get", "brightness"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    // A loose check: the value 200 must appear anywhere in the dumped JSON of the get output.
    EXPECT_NE(get.json.dump().find("200"), std::string::npos) << get.json.dump();
    // Embedded, the device starts in this process from its (separate) store: the host's value
    // is not there.
    const Ran embedded =
        Kvcap({"--embedded", "--registry", (m_dir / "client").string(), "ctl", "--get", "brightness"});
    ASSERT_EQ(embedded.exitCode, 0) << embedded.err;
    EXPECT_EQ(embedded.json.dump().find("200"), std::string::npos) << embedded.json.dump();
}

TEST_F(HostProcess, PropertyRequestsAnswerAsEmbedded) {
    StartHost();
    // Each request runs once through the host and once embedded with the client registry. Exit
    // codes and JSON output must match exactly, including for requests that fail.
    const std::vector<std::vector<std::string>> requests = {
        {"prop", "get", "20"},      {"prop", "get", "201", "--size", "2"}, {"prop", "get", "1000"},
        {"prop", "set", "20", "1"}, {"prop", "set", "201", "2"},           {"prop", "list"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(testing::PrintToString(request));
        std::vector<std::string> host = {"--host"};
        host.insert(host.end(), request.begin(), request.end());
        std::vector<std::string> embedded = {"--embedded", "--speed", "1000", "--registry",
                                             (m_dir / "client").string()};
        embedded.insert(embedded.end(), request.begin(), request.end());
        const Ran viaHost = Kvcap(host);
        const Ran inProcess = Kvcap(embedded);
        EXPECT_EQ(viaHost.exitCode, inProcess.exitCode) << viaHost.err;
        EXPECT_EQ(viaHost.json, inProcess.json);
    }
}

TEST_F(HostProcess, NonAdminMaintenanceWriteIsRefusedAndLogged) {
    // nogroup is named as the admin group, and the test expects its own user to count as non-admin
    // under it.
    StartHost({"--admin-group", "nogroup"});
    const Ran write = Kvcap({"--host", "prop", "set", "DEBUG_REG_INDEX", "0x10"});
    EXPECT_EQ(write.exitCode, 1);
    // The refused write must exit with code 1 and report the status text 0xC0000022 in its JSON.
    EXPECT_EQ(write.json.value("status", ""), "0xC0000022") << write.json.dump();
    // A read of a maintenance item and an ordinary setting are a non-admin's to make.
    EXPECT_EQ(Kvcap({"--host", "prop", "get", "DEBUG_MCU_INFO"}).exitCode, 0);
    EXPECT_EQ(Kvcap({"--host", "ctl", "--set", "brightness=120"}).exitCode, 0);
    const std::string log = HostLog();
    // The refusal is logged with this process's uid; the pid that follows it is not checked.
    EXPECT_NE(log.find("refused uid=" + std::to_string(getuid()) + " pid="), std::string::npos) << log;
    EXPECT_NE(log.find("item 950"), std::string::npos) << log;
}

TEST_F(HostProcess, AnotherUserCannotConnect) {
    StartHost();
    // The runtime directory a user has is theirs; here it is opened up so that only the socket's own
    // mode and the host's credential check stand in the way.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(m_dir / "run", fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(m_dir / "client", fs::perms::all);
    // The prefix runs kvcap under uid and gid 65534 with supplementary groups cleared. Exit code 4
    // with "no device host" on stderr is the expected refusal.
    const Ran other = Kvcap({"--host", "ctl", "--get", "brightness"},
                            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(other.exitCode, 4) << other.err;
    EXPECT_NE(other.err.find("no device host"), std::string::npos) << other.err;
}

TEST_F(HostProcess, WithoutAHostTheDriverRunsInTheClient) {
    // No host was started here. --host alone fails with exit code 4, while with neither --host nor
    // --embedded kvcap runs the driver itself from the client registry.
    const Ran required = Kvcap({"--host", "ctl", "--get", "brightness"});
    EXPECT_EQ(required.exitCode, 4);
    const Ran automatic =
        Kvcap({"--speed", "1000", "--registry", (m_dir / "client").string(), "ctl", "--get", "brightness"});
    EXPECT_EQ(automatic.exitCode, 0) << automatic.err;
    // host status also exits with code 4 when no host is listening.
    EXPECT_EQ(Kvcap({"host", "status"}).exitCode, 4);
}

TEST_F(HostProcess, AKilledClientsFiltersAreClosed) {
    StartHost();
    // The pipe carries a single byte from the child saying whether it opened a filter.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t client = fork();
    // The child connects, opens the first filter it enumerates, and reports 1 or 0. It then pauses
    // forever, keeping the connection and the filter until it is killed.
    if (client == 0) {
        std::string why;
        auto host = kv::ipc::HostConnection::Connect(Socket(), why);
        const auto filters =
            host ? host->EnumerateFilters(nullptr) : std::vector<kv::ks::client::FilterInterface>{};
        kv::ks::client::KsHandle filter = 0;
        const char opened =
            !filters.empty() && NT_SUCCESS(host->OpenFilter(filters[0].Path, &filter)) ? 1 : 0;
        [[maybe_unused]] const auto put = write(ready[1], &opened, 1);
        for (;;) {
            pause();
        }
    }
    // The parent closes its write end so that read returns 0, instead of blocking, if the child
    // dies before writing.
    close(ready[1]);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    ASSERT_EQ(opened, 1);
    nlohmann::json status = Status();
    // Two clients are expected: the child and this status request's own connection.
    ASSERT_EQ(status["clients"].size(), 2u) << status.dump();
    // SIGKILL gives the child no chance to close anything itself, so any cleanup has to come from
    // the host.
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    // The host sees the socket close and releases what the client held.
    do {
        status = Status();
        ASSERT_TRUE(status.is_object());
    } while (status["clients"].size() != 1u);
    // The one remaining client opened no filters. The host log must mention a release, and a fresh
    // client must still be able to read a control.
    EXPECT_TRUE(status["clients"][0]["filters"].empty());
    EXPECT_NE(HostLog().find("released"), std::string::npos);
    EXPECT_EQ(Kvcap({"--host", "ctl", "--get", "brightness"}).exitCode, 0);
}

TEST_F(HostProcess, CaptureThroughTheHostGetsWholeFrames) {
    StartHost();
    const fs::path out = m_dir / "v.yuv";
    const Ran run = Kvcap({"--host", "capture", "--pin", "video", "--size", "720x480", "--frames", "10",
                           "--out", out.string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err << HostLog();
    // Each frame is 720 x 480 x 2 = 691200 bytes, so the file must hold exactly ten of them.
    EXPECT_EQ(fs::file_size(out), 10u * 691200u);
    EXPECT_EQ(run.json["pins"][0]["frames"], 10);
    EXPECT_EQ(run.json["pins"][0]["dropped_property"]["drop_count"], 0);
}

TEST_F(HostProcess, SecondVideoPinIsRefusedAndAKilledCapturerReleasesItsPin) {
    StartHost();
    // --for 600 keeps the first capturer running for the whole test; the second run reuses this
    // list with only that value changed.
    const std::vector<std::string> capture = {"--host", "capture", "--pin", "video", "--subtype", "YUY2",
                                              "--size", "720x480", "--for", "600",   "--quiet"};
    const pid_t first = StartKvcap(capture, m_dir / "first");
    // Running: the host counts frames on its pin.
    for (;;) {
        const auto pins = Pins(Status());
        if (!pins.empty() && pins[0].value("frames", 0) > 0) {
            break;
        }
        // Fails early, showing the capturer's stderr, if it exits before the host has counted any
        // frame.
        int status = 0;
        ASSERT_EQ(waitpid(first, &status, WNOHANG), 0) << kvcap_test::ReadFile(m_dir / "first" / "stderr");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> second = capture;
    // "--quiet" is last, so the element second from the end is the --for value "600", which the
    // refused run replaces with "1".
    second[second.size() - 2] = "1";
    const Ran refused = Kvcap(second);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    // While the first capturer holds the video pin, a second one is refused with exit code 1 and
    // STATUS_INSUFFICIENT_RESOURCES.
    EXPECT_EQ(refused.json.value("status", ""), "STATUS_INSUFFICIENT_RESOURCES") << refused.json.dump();

    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    // The host sees the socket close, stops the pin and closes it.
    while (!Pins(Status()).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The host's log line for the closed client must contain ": 1 pins and".
    EXPECT_NE(HostLog().find(": 1 pins and"), std::string::npos) << HostLog();
    // A new capture of 5 frames then has to succeed, showing the pin is free again.
    const Ran next =
        Kvcap({"--host", "capture", "--pin", "video", "--size", "720x480", "--frames", "5", "--quiet"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.json["pins"][0]["frames"], 5);
}

}  // namespace
