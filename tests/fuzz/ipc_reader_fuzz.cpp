// libFuzzer target for the Arrow IPC readers. The first byte picks a mode:
//   0  the rest is read as a stream;
//   1  the rest is wrapped in the file magics (so the footer length and the
//      footer come from the input) and read as a file;
//   2, 3  a valid stream (2) or file (3) of every supported type is damaged
//      by the rest, taken as 3-byte edits: a 16-bit position and a byte to
//      XOR there, XOR 0 meaning "cut the bytes at that position".
// Raw inputs rarely get past the flatbuffers verifier; the edit modes reach
// the checks of buffers, offsets and lengths. Every batch read is then
// pushed through a few kernels, which would touch any buffer the reader
// failed to bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "batch_fuzzing.hpp"
#include "columnar/builder.hpp"
#include "columnar/ipc/reader.hpp"
#include "columnar/ipc/writer.hpp"

namespace {

using namespace vyk::columnar;
using vyk::fuzzing::damaged;
using vyk::fuzzing::exercise;

RecordBatchRef seed_batch() {
    PrimitiveBuilder<int64_t> ints(TypeId::Int64);
    PrimitiveBuilder<double> floats(TypeId::Float64);
    BooleanBuilder flags;
    BinaryBuilder texts(TypeId::Utf8);
    BinaryBuilder bytes(TypeId::Binary);
    for (int i = 0; i < 5; ++i) {
        i == 2 ? ints.append_null() : ints.append(i * 1000);
        floats.append(i / 3.0);
        i == 3 ? flags.append_null() : flags.append(i % 2);
        i == 1 ? texts.append_null() : texts.append(std::string(size_t(i), 'x') + "é");
        bytes.append(std::string(size_t(i), '\xff'));
    }
    auto ts = DataType::timestamp(TimeUnit::Millisecond, "UTC");
    PrimitiveBuilder<int64_t> stamps(ts);
    PrimitiveBuilder<int32_t> days(TypeId::Date32);
    for (int i = 0; i < 5; ++i) {
        stamps.append(i);
        days.append(-i);
    }
    auto pair_type = DataType::struct_of({make_field("t", TypeId::Utf8), make_field("d", TypeId::Date32)});
    auto text_array = *texts.finish();
    auto day_array = days.finish();
    auto pair = *make_struct_array(pair_type, {text_array, day_array});
    auto schema = make_schema({make_field("i", TypeId::Int64), make_field("f", TypeId::Float64),
                               make_field("b", TypeId::Boolean), make_field("t", TypeId::Utf8),
                               make_field("y", TypeId::Binary), make_field("s", ts), make_field("n", TypeId::Null),
                               make_field("p", pair_type)},
                              {{"k", "v"}});
    return *RecordBatch::make(schema, {ints.finish(), floats.finish(), flags.finish(), text_array, *bytes.finish(),
                                       stamps.finish(), make_null_array(TypeId::Null, 5), pair});
}

const std::string& seed(bool file) {
    static const RecordBatchRef batch = seed_batch();
    static const std::string stream = *ipc::write_stream_bytes(batch->schema(), {batch, batch->slice(1, 3)});
    static const std::string file_bytes = *ipc::write_file_bytes(batch->schema(), {batch, batch->slice(1, 3)});
    return file ? file_bytes : stream;
}

void read_stream(std::string_view bytes) {
    auto reader = ipc::StreamReader::open(bytes);
    if (!reader) return;
    while (true) {
        auto batch = reader->next();
        if (!batch || !*batch) return;
        exercise(*batch);
    }
}

void read_file(std::string_view bytes) {
    auto reader = ipc::FileReader::open(bytes);
    if (!reader) return;
    for (size_t i = 0; i < reader->num_record_batches(); ++i)
        if (auto batch = reader->read_record_batch(i)) exercise(*batch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    size_t rest_size = size - 1;
    switch (data[0] % 4) {
        case 0:
            read_stream({reinterpret_cast<const char*>(rest), rest_size});
            break;
        case 1:
            read_file(std::string("ARROW1\0\0", 8) + std::string(reinterpret_cast<const char*>(rest), rest_size) +
                      "ARROW1");
            break;
        case 2:
            read_stream(damaged(seed(false), rest, rest_size));
            break;
        default:
            read_file(damaged(seed(true), rest, rest_size));
    }
    return 0;
}
