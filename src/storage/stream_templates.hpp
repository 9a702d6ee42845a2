// StreamTemplates: the template streams of one table of the memory store,
// and the deltas from them that stand for the table's values.
//
// Most values of a SQL table's storage tables are stored rows
// (stored_rows.hpp): an Arrow IPC stream of the table's schema message, a
// one-row record batch message and the end-of-stream marker, some 800 bytes
// for a few dozen bytes of values. Rows of one schema share the schema
// message byte for byte, and their batch messages differ only where their
// values do: the metadata, the offsets and the zero padding that 64-byte
// alignment adds mostly read the same from row to row. So the first value
// that opens with a given IPC message becomes that message's template, and
// later values that open with the same message are kept as their delta from
// it, usually a tenth of their size or less:
//
//   varint  the template's number
//   varint  the value's length
//   runs until the value's length is reached, each
//     varint c            the next c bytes are the template's at that place
//     varint l, l bytes   the next l bytes of the value (absent once the
//                         copy reached the value's length)
//
// A delta rebuilds its value byte for byte whatever the value holds, so
// nothing is assumed about the stream beyond its first message's framing. A
// value that does not open with an IPC message, or whose delta would not be
// shorter than itself, stays as it is (encode answers false). A table keeps
// at most kMaxTemplates templates; values of further messages stay as they
// are. Templates are never dropped: deltas in the table may name them.
//
// Not thread-safe: the owner's lock covers it (encode under the exclusive
// hold, the rest under either).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vyk {

class StreamTemplates {
public:
    static constexpr size_t kMaxTemplates = 64;

    // Replaces `out` with the delta of `value` and answers true, or answers
    // false when `value` is to be kept as it is. A value whose first message
    // has no template yet becomes its template while there is room for one.
    bool encode(std::string_view value, std::string& out);

    // The length of the value that `delta` stands for.
    static size_t value_size(std::string_view delta);

    // Replaces `out` with the value that `delta`, which encode gave, stands
    // for.
    void decode(std::string_view delta, std::string& out) const;

    // The bytes of the templates.
    size_t bytes_held() const { return bytes_held_; }

private:
    // The number of the template for `value`'s first message of `length`
    // bytes, adding `value` as that template when there is none and room for
    // one; kMaxTemplates when there is no template to use.
    size_t template_for(std::string_view value, size_t length);

    std::deque<std::string> templates_;  // a deque: the map's views stay put
    std::unordered_map<std::string_view, uint32_t> by_message_;  // first message -> template
    size_t last_ = 0;  // the template of the last encode, tried first
    size_t bytes_held_ = 0;
};

}  // namespace vyk
