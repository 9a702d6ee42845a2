// libFuzzer target for the Parquet reader. The first byte picks a mode:
//   0  the rest is read as a file;
//   1  the rest is the footer: it is framed by the magics and its length,
//      so the Thrift metadata comes from the input;
//   2, 3  a valid file of every flat type, Snappy-compressed (2) or not
//      (3), is damaged by the rest, taken as 3-byte edits: a 16-bit
//      position and a byte to XOR there, XOR 0 meaning "cut the bytes at
//      that position".
// Raw inputs rarely get past the framing; the edit modes reach the page
// headers, levels and values, and the uncompressed seed lets edits land in
// them directly. Every batch read is then pushed through a few kernels,
// which would touch any buffer the reader failed to bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "batch_fuzzing.hpp"
#include "columnar/builder.hpp"
#include "parquet/reader.hpp"
#include "parquet/writer.hpp"

namespace {

using namespace vyk::columnar;
using vyk::fuzzing::damaged;
using vyk::fuzzing::exercise;
namespace pq = vyk::parquet;

RecordBatchRef seed_batch() {
    PrimitiveBuilder<int64_t> ints(TypeId::Int64);
    PrimitiveBuilder<int8_t> small(TypeId::Int8);
    PrimitiveBuilder<uint32_t> unsigned_ints(TypeId::UInt32);
    PrimitiveBuilder<double> floats(TypeId::Float64);
    BooleanBuilder flags;
    BinaryBuilder texts(TypeId::Utf8);
    BinaryBuilder bytes(TypeId::Binary);
    auto ts = DataType::timestamp(TimeUnit::Microsecond, "UTC");
    PrimitiveBuilder<int64_t> stamps(ts);
    PrimitiveBuilder<int32_t> days(TypeId::Date32);
    for (int i = 0; i < 40; ++i) {
        i % 5 == 2 ? ints.append_null() : ints.append(i * 1000);
        small.append(int8_t(i - 20));
        unsigned_ints.append(uint32_t(i) * 100000000u);
        floats.append(i / 3.0);
        i % 4 == 3 ? flags.append_null() : flags.append(i % 2);
        i % 6 == 1 ? texts.append_null() : texts.append(std::string(size_t(i % 5), 'x') + "é");
        bytes.append(std::string(size_t(i % 9), char(i)));
        stamps.append(i);
        days.append(-i);
    }
    auto schema = make_schema({make_field("i", TypeId::Int64), make_field("s", TypeId::Int8, false),
                               make_field("u", TypeId::UInt32), make_field("f", TypeId::Float64),
                               make_field("b", TypeId::Boolean), make_field("t", TypeId::Utf8),
                               make_field("y", TypeId::Binary, false), make_field("ts", ts),
                               make_field("d", TypeId::Date32), make_field("n", TypeId::Null)},
                              {{"k", "v"}});
    return *RecordBatch::make(schema, {ints.finish(), small.finish(), unsigned_ints.finish(), floats.finish(),
                                       flags.finish(), *texts.finish(), *bytes.finish(), stamps.finish(),
                                       days.finish(), make_null_array(TypeId::Null, 40)});
}

const std::string& seed(bool compressed) {
    static const RecordBatchRef batch = seed_batch();
    // Small pages and row groups, so that the seeds hold many of each.
    static const std::string snappy =
        *pq::write_file_bytes(batch->schema(), {batch}, {.max_row_group_rows = 25, .data_page_rows = 10});
    static const std::string plain = *pq::write_file_bytes(
        batch->schema(), {batch},
        {.codec = pq::Codec::Uncompressed, .max_row_group_rows = 25, .data_page_rows = 10});
    return compressed ? snappy : plain;
}

void read(std::string_view bytes) {
    auto reader = pq::FileReader::open(bytes);
    if (!reader) return;
    while (true) {
        auto batch = reader->next();
        if (!batch || !*batch) return;
        exercise(*batch);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            read(rest);
            break;
        case 1: {
            const auto length = uint32_t(rest.size());
            read("PAR1" + std::string(rest) + std::string(reinterpret_cast<const char*>(&length), 4) + "PAR1");
            break;
        }
        default:
            read(damaged(seed(data[0] % 4 == 2), data + 1, size - 1));
    }
    return 0;
}
