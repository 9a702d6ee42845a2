// WriteOrder: the lock stripes that keep the log's order of writes to one
// key equal to the order in which the write tier applied them.
//
// A logged write holds the stripe of its key from its append to the end of
// its apply, so two writes of one key reach the log and the tier in the same
// order and replay rebuilds the value seen before. Every stripe holder also
// holds one gate shared; a flush that ends in a checkpoint holds the gate
// alone, exclusively, so no write sits between its append and its apply
// while the log is cut. A batch holds the stripes of all its keys at once,
// or, when they are more than kMostStripes, the gate exclusively: such a
// batch would wait for nearly every stripe anyway, and a thread then never
// holds more than a few locks at once. The gate comes before the stripes and
// stripes are always taken in ascending order, so holders never deadlock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "storage/kv_pair.hpp"

namespace vyk {

class WriteOrder {
public:
    static constexpr size_t kStripes = 256;
    // The most stripes a holder takes one by one.
    static constexpr size_t kMostStripes = 8;

    // The stripes one holder has taken, released when it is dropped.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : order_(other.order_), exclusive_(other.exclusive_), held_(other.held_) {
            other.order_ = nullptr;
        }
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        ~Hold();

    private:
        friend class WriteOrder;
        static constexpr size_t kWords = kStripes / 64;
        WriteOrder* order_ = nullptr;
        bool exclusive_ = false;  // the gate held exclusively, no stripe
        std::array<uint64_t, kWords> held_{};
    };

    Hold key(std::string_view table, std::string_view key);
    // The stripes of the keys of `rows` (KvPair or SharedEntry).
    template <class Row>
    Hold keys(std::string_view table, std::span<const Row> rows) {
        std::array<uint64_t, Hold::kWords> wanted{};
        for (const Row& row : rows) mark(wanted, stripe_of(table, row.key));
        return take(wanted);
    }
    Hold all();

private:
    static size_t stripe_of(std::string_view table, std::string_view key);
    static void mark(std::array<uint64_t, Hold::kWords>& wanted, size_t stripe) {
        wanted[stripe / 64] |= uint64_t{1} << (stripe % 64);
    }
    Hold take(const std::array<uint64_t, Hold::kWords>& wanted);

    std::shared_mutex gate_;
    std::array<std::mutex, kStripes> stripes_;
};

}  // namespace vyk
