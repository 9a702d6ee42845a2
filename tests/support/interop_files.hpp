// Files shared with the independent readers of the interop CTest chains,
// which name their folder in VYK_INTEROP_DIR; outside a chain it is empty
// and the interop tests skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vyk::testing {

inline std::filesystem::path interop_dir() {
    const char* dir = std::getenv("VYK_INTEROP_DIR");
    return dir ? dir : "";
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace vyk::testing
