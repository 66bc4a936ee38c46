// kvcap as a user runs it: the built binary as a subprocess with --json, a private settings store
// and a fast clock; the exit code and the parsed stdout.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace properties_test {

struct Ran {
    int exitCode = -1;
    nlohmann::json json;
};

class KvcapRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvcap-std-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::filesystem::create_directory(m_dir / "store");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    Ran Kvcap(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {KVCAP_PATH, "--speed",    "1000",
                                        "--json",   "--registry", (m_dir / "store").string()};
        all.insert(all.end(), args.begin(), args.end());
        const std::filesystem::path out = m_dir / "stdout";
        const pid_t child = fork();
        if (child == 0) {
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = open("/dev/null", O_WRONLY);
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& arg : all) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        Ran run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream file(out);
        std::ostringstream text;
        text << file.rdbuf();
        run.json = nlohmann::json::parse(text.str(), nullptr, false);
        return run;
    }

    std::filesystem::path m_dir;
};

}  // namespace properties_test
