// kvcap as a user runs it: the built binary as a subprocess, its exit code and what it wrote on
// standard output and standard error. Shared by every test that runs the tool.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kvcap_test {

struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts `args` (the program first) and leaves it running, its output going to the files
// `stdout` and `stderr` under `dir`.
inline pid_t StartProcess(std::vector<std::string> args, const std::filesystem::path& dir) {
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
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

// Runs `args` (the program first) with its output captured in files under `dir`.
inline ProcessRun RunProcess(std::vector<std::string> args, const std::filesystem::path& dir) {
    const pid_t child = StartProcess(std::move(args), dir);
    int status = 0;
    waitpid(child, &status, 0);
    ProcessRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(dir / "stdout");
    run.err = ReadFile(dir / "stderr");
    return run;
}

}  // namespace kvcap_test
