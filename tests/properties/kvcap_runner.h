// kvcap as a user runs it: the built binary as a subprocess with --json, a private settings store
// and a fast clock; the exit code and the parsed stdout.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/kvcap_process.h"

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
        const kvcap_test::ProcessRun process = kvcap_test::RunProcess(std::move(all), m_dir);
        return {process.exitCode, nlohmann::json::parse(process.out, nullptr, false)};
    }

    std::filesystem::path m_dir;
};

}  // namespace properties_test
