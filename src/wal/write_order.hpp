// WriteOrder: the lock stripes that keep the log's order of writes to one
// key equal to the order in which the write tier applied them.
//
// A logged write holds the stripe of its key from its append to the end of
// its apply, so two writes of one key reach the log and the tier in the same
// order and replay rebuilds the value seen before. A batch holds the stripes
// of all its keys at once; a flush that ends in a checkpoint holds every
// stripe, so no write sits between its append and its apply while the log is
// cut. Stripes are always taken in ascending order, so holders never
// deadlock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "storage/kv_pair.hpp"

namespace vyk {

class WriteOrder {
public:
    static constexpr size_t kStripes = 256;

    // The stripes one holder has taken, released when it is dropped.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : order_(other.order_), held_(other.held_) { other.order_ = nullptr; }
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        ~Hold();

    private:
        friend class WriteOrder;
        static constexpr size_t kWords = kStripes / 64;
        WriteOrder* order_ = nullptr;
        std::array<uint64_t, kWords> held_{};
    };

    Hold key(std::string_view table, std::string_view key);
    Hold keys(std::string_view table, std::span<const KvPair> rows);
    Hold all();

private:
    static size_t stripe_of(std::string_view table, std::string_view key);
    Hold take(const std::array<uint64_t, Hold::kWords>& wanted);

    std::array<std::mutex, kStripes> stripes_;
};

}  // namespace vyk
