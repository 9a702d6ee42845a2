// Feeds arbitrary bytes to a table store's open as its table log; the first
// byte picks the tail rule (cut, or fail on a checksum) and whether the open
// is told that the log was synced up to the end of one of its records (the
// next two bytes name it). The open either refuses the log with an error or
// replays it, cutting a torn tail and keeping the bytes it cut beside the
// log; what it leaves must open again to the same entries, the log never
// grows, and with what was kept it is the log given.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "storage/native_wos/backend.hpp"
#include "util/little_endian.hpp"
#include "util/tail_cut.hpp"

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

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

vyk::Result<vyk::KvPairs> open_and_scan(const vyk::TableFiles& files, vyk::TailDamage tail_damage,
                                        std::optional<vyk::SyncedLength> synced) {
    VYK_ASSIGN(auto store, vyk::TableStore::open(files, tail_damage, synced));
    return store->scan();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const ScratchDir dir;
    const vyk::TableFiles files = vyk::table_files(dir.path, "t");
    const auto tail_damage = data[0] % 2 == 0 ? vyk::TailDamage::Cut : vyk::TailDamage::FailOnChecksum;
    const std::string log(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::optional<vyk::SyncedLength> synced;
    const size_t synced_length = data[1] | size_t{data[2]} << 8;
    if ((data[0] & 2) != 0 && synced_length >= 4 && synced_length <= log.size())
        synced = vyk::SyncedLength{synced_length, vyk::load_le<uint32_t>(log.data() + synced_length - 4)};
    std::filesystem::remove(files.data);
    std::ofstream(files.log, std::ios::binary | std::ios::trunc) << log;

    auto first = open_and_scan(files, tail_damage, synced);
    const std::string kept = vyk::cut_copy_path(files.log, 1);
    const std::string cut = read_file(files.log);
    check(cut.size() <= log.size());
    if (std::filesystem::exists(kept)) {
        check(cut + read_file(kept) == log);
        std::filesystem::remove(kept);
    }
    if (!first) return 0;
    auto again = open_and_scan(files, tail_damage, std::nullopt);
    check(again.has_value() && *again == *first);
    check(!std::filesystem::exists(kept));
    return 0;
}
