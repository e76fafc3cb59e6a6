// A test fixture that writes small projects into a fresh temporary folder, removed after the
// test, with the provider-package variable unset so the environment cannot leak into results.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jinja/provider_packages.h"

namespace zelkor::core::testing {

using Files = std::vector<std::pair<std::string_view, std::string_view>>;

class ProjectDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelkor-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(unsetenv(kProviderTemplatedPackagesVariable), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A fresh project directory holding `files`.
    std::string project(const Files& files) {
        const std::filesystem::path dir = root_ / std::to_string(next_++);
        std::filesystem::create_directory(dir);
        for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
        return dir.string();
    }

    std::filesystem::path root_;

private:
    int next_ = 0;
};

}  // namespace zelkor::core::testing
