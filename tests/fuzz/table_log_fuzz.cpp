// Feeds arbitrary bytes to a table store's open as its table log; the first
// byte picks the tail rule (cut, or fail on a checksum). The open either
// refuses the log with an error or replays it, cutting a torn tail; what it
// leaves must open again to the same entries, and the log never grows.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/native_wos/backend.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// One scratch directory for the whole run, removed at exit.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vyk-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

vyk::Result<vyk::KvPairs> open_and_scan(const vyk::TableFiles& files, vyk::TailDamage tail_damage) {
    VYK_ASSIGN(auto store, vyk::TableStore::open(files, tail_damage));
    return store->scan();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const ScratchDir dir;
    const vyk::TableFiles files = vyk::table_files(dir.path, "t");
    const auto tail_damage = data[0] % 2 == 0 ? vyk::TailDamage::Cut : vyk::TailDamage::FailOnChecksum;
    const std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::filesystem::remove(files.data);
    std::ofstream(files.log, std::ios::binary | std::ios::trunc) << log;

    auto first = open_and_scan(files, tail_damage);
    if (!first) return 0;
    check(std::filesystem::file_size(files.log) <= log.size());
    auto again = open_and_scan(files, tail_damage);
    check(again.has_value() && *again == *first);
    return 0;
}
