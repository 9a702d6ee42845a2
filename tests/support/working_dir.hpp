// A scratch directory that is also the process's working directory for the
// test, for code that writes relative paths. CTest runs every test in a
// process of its own, so the change stays within the test.
#pragma once

#include <unistd.h>

#include <filesystem>

#include "support/scratch_dir.hpp"

namespace vyk::testing {

class WorkingDirTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        ScratchDirTest::TearDown();
    }

    // The names in a directory below the working directory, sorted; none
    // when it does not exist.
    static std::vector<std::string> files_in(const std::string& directory) {
        std::vector<std::string> names;
        if (!std::filesystem::is_directory(directory)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path previous_;
};

}  // namespace vyk::testing
