#include "transaction/mvcc/versions.hpp"

#include "storage/version_store.hpp"
#include "storage/wos_backend.hpp"
#include "transaction/mvcc/versioned_key.hpp"

namespace vyk {

namespace {

struct Version {
    uint64_t ts;
    ByteSlice value;
};

// The newest version of `user_key` at or below `read_ts` among the entries
// that `visit_from` walks. Such versions lie between the seek key (the
// version at `read_ts`) and the version at ts 0; other keys that begin with
// the user key may sort among them and are stepped over.
template <class VisitFrom>
Result<std::optional<Version>> newest_version(std::string_view user_key, uint64_t read_ts, VisitFrom&& visit_from) {
    const std::string seek = encode_versioned_key(user_key, read_ts);
    const std::string last = encode_versioned_key(user_key, 0);
    std::optional<Version> found;
    VYK_TRY(visit_from(seek, [&](std::string_view key, const StoredValue& value) {
        if (ByteLess{}(last, key)) return false;
        if (!is_version_of(key, user_key)) return true;
        found = Version{decode_versioned_key(key)->ts, value.share()};
        return false;
    }));
    return found;
}

VersionRead classify(ByteSlice value) {
    switch (classify_version_value(value.bytes)) {
        case VersionTag::Live:
            value.bytes.remove_prefix(kLiveVersionTag.size());
            return {VersionRead::Kind::Value, std::move(value)};
        case VersionTag::Deleted:
            return {VersionRead::Kind::Deleted, {}};
        case VersionTag::Raw:
            break;
    }
    return {VersionRead::Kind::Value, std::move(value)};
}

}  // namespace

Status store_version(VersionStore& tier, std::string_view table, std::string_view key,
                     std::optional<std::string_view> value, uint64_t commit_ts) {
    const std::string stored = value ? encode_live_version(*value) : std::string(kDeletedVersion);
    return version_store_insert(tier, table, encode_versioned_key(key, commit_ts), stored);
}

Result<VersionRead> read_snapshot_version(const VersionStore& tier, const WosBackend& store,
                                          std::string_view table, std::string_view key, uint64_t read_ts) {
    VYK_ASSIGN(std::optional<Version> in_tier,
               newest_version(key, read_ts, [&](std::string_view from, auto&& fn) {
                   return version_store_visit_from(tier, table, from, fn);
               }));
    VYK_ASSIGN(std::optional<Version> in_store,
               newest_version(key, read_ts, [&](std::string_view from, auto&& fn) {
                   return wos_visit_from(store, table, from, fn);
               }));
    // At equal timestamps the write tier holds the later write of that key.
    std::optional<Version>& newest = in_store && (!in_tier || in_store->ts > in_tier->ts) ? in_store : in_tier;
    if (!newest) return VersionRead{};
    return classify(std::move(newest->value));
}

Result<VersionRead> read_exact_version(const VersionStore& tier, const WosBackend& store,
                                       std::string_view table, std::string_view key, uint64_t ts) {
    const std::string versioned = encode_versioned_key(key, ts);
    VYK_ASSIGN(std::optional<ByteSlice> value, version_store_get(tier, table, versioned));
    if (!value) {
        VYK_ASSIGN(value, wos_get(store, table, versioned));
    }
    if (!value) return VersionRead{};
    return classify(*std::move(value));
}

}  // namespace vyk
