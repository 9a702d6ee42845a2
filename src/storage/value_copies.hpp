// ValueCopies: the values of one scan kept beyond their visit, for values
// that have no shared owner (a memory-store value rebuilt from its delta, a
// native-store page's bytes).
//
// StoredValue::share() copies such a value into an allocation of its own; a
// scan that keeps a million of them would make a million allocations. Here
// the copies are packed into chunks of kChunkBytes from
// util/large_buffer.hpp, each slice holding its chunk, so the chunks go back
// when the last slice that points into them is dropped. A value of more
// than a quarter chunk gets a buffer of its own. Values with an owner are
// shared as share() shares them.
#pragma once

#include <cstddef>
#include <memory>

#include "storage/kv_pair.hpp"
#include "util/bytes.hpp"
#include "util/large_buffer.hpp"

namespace vyk {

class ValueCopies {
public:
    static constexpr size_t kChunkBytes = kLargeBytes;

    ByteSlice keep(const StoredValue& value);

private:
    std::shared_ptr<char> chunk_;
    size_t used_ = kChunkBytes;
};

}  // namespace vyk
