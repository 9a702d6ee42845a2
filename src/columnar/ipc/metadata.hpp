// Internal to the IPC reader and writer: conversion between our schemas and
// the flatbuffers Schema table, and the framing of one encapsulated message.
//
// Encapsulated message (current framing):
//   uint32 0xFFFFFFFF (continuation), int32 metadata size M,
//   M bytes: the flatbuffers Message, zero-padded so that 8 + M is a
//   multiple of 64, then the body: the message's buffers, each starting at a
//   multiple of 64 from the body start. M = 0 marks the end of a stream. The
//   older framing without the continuation word is accepted on read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/data_type.hpp"
#include "columnar/ipc/arrow_format_generated.h"
#include "common/error.hpp"

namespace vyk::columnar::ipc {

inline constexpr uint32_t kContinuation = 0xFFFFFFFF;
inline constexpr size_t kAlignment = 64;
inline constexpr std::string_view kFileMagic{"ARROW1", 6};
// Deepest struct nesting accepted from outside bytes.
inline constexpr int kMaxNesting = 64;

inline size_t pad_to_alignment(size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

flatbuffers::Offset<fb::Schema> build_schema(flatbuffers::FlatBufferBuilder& fbb, const Schema& schema);
Result<SchemaRef> read_schema(const fb::Schema* schema);

// Appends the framing, the finished flatbuffers message and its padding.
void append_message(std::string& out, const flatbuffers::FlatBufferBuilder& fbb);

// The flatbuffers bytes of a message or footer, copied to aligned memory
// and verified before any field is read.
class VerifiedTable {
public:
    template <class T>
    static Result<VerifiedTable> verify(std::string_view bytes, const char* what);
    template <class T>
    const T* root() const { return flatbuffers::GetRoot<T>(words_.data()); }

private:
    std::vector<uint64_t> words_;
};

// One message read from `bytes` at `pos`: its header and its body.
struct RawMessage {
    VerifiedTable table;
    const fb::Message* message = nullptr;
    std::string_view body;
};

// Reads the message at `pos`, advancing `pos` past its body. Answers no
// message (message == nullptr) at an end-of-stream marker or at the end of
// the bytes.
Result<RawMessage> read_message(std::string_view bytes, size_t& pos);

}  // namespace vyk::columnar::ipc
