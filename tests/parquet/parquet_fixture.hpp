// Batches and file surgery for the Parquet tests: a batch of every flat
// type, and rewrites of a written file's footer or of one page header, to
// make well-formed files that use what the reader refuses, or damaged ones.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "columnar/ipc_fixture.hpp"
#include "columnar/kernels/concat.hpp"
#include "parquet/metadata.hpp"
#include "parquet/reader.hpp"
#include "parquet/writer.hpp"

namespace vyk::parquet::testing {

using columnar::RecordBatchRef;

// The IPC fixture's batch of every type without its struct column: four
// rows, row 1 null wherever the field allows it.
inline RecordBatchRef flat_types_batch() {
    auto batch = columnar::testing::all_types_batch();
    std::vector<size_t> flat;
    for (size_t i = 0; i < batch->num_columns(); ++i)
        if (batch->column(i)->type_id() != columnar::TypeId::Struct) flat.push_back(i);
    return *batch->project(flat);
}

inline std::string write_bytes(const RecordBatchRef& batch, WriterOptions options = {}) {
    auto bytes = write_file_bytes(batch->schema(), {batch}, options);
    EXPECT_TRUE(bytes) << bytes.error().display();
    return bytes.value_or("");
}

inline std::vector<RecordBatchRef> read_bytes(std::string_view bytes) {
    auto batches = read_file_bytes(bytes);
    EXPECT_TRUE(batches) << batches.error().display();
    return batches.value_or(std::vector<RecordBatchRef>{});
}

// The batches as one, for comparing values whatever the batch sizes.
inline RecordBatchRef concatenated(const columnar::SchemaRef& schema, const std::vector<RecordBatchRef>& batches) {
    auto whole = columnar::concat_batches(schema, batches);
    EXPECT_TRUE(whole) << whole.error().display();
    return whole.value_or(nullptr);
}

inline nlohmann::json described(const RecordBatchRef& batch) {
    return columnar::testing::describe_batches(*batch->schema(), {batch});
}

inline size_t footer_start(const std::string& file) {
    uint32_t length = 0;
    std::memcpy(&length, file.data() + file.size() - 8, 4);
    return file.size() - 8 - length;
}

inline FileMetaData footer_of(const std::string& file) {
    const size_t start = footer_start(file);
    auto metadata = decode_file_metadata(std::string_view(file).substr(start, file.size() - 8 - start));
    EXPECT_TRUE(metadata) << metadata.error().display();
    return metadata.value_or(FileMetaData{});
}

// The file with its footer replaced by the edited one.
inline std::string with_footer(const std::string& file, const std::function<void(FileMetaData&)>& edit) {
    FileMetaData metadata = footer_of(file);
    edit(metadata);
    std::string footer = encode_file_metadata(metadata);
    std::string out = file.substr(0, footer_start(file)) + footer;
    const auto length = uint32_t(footer.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(kMagic);
    return out;
}

// The file with the first page header of `column` edited in place; the
// edit must keep the header's encoded length.
inline std::string with_page_header(const std::string& file, size_t column,
                                    const std::function<void(PageHeader&)>& edit) {
    const auto offset = size_t(footer_of(file).row_groups.at(0).columns.at(column).meta_data->data_page_offset);
    size_t size = 0;
    auto header = decode_page_header(std::string_view(file).substr(offset), size);
    EXPECT_TRUE(header) << header.error().display();
    PageHeader edited = header.value_or(PageHeader{});
    edit(edited);
    const std::string encoded = encode_page_header(edited);
    EXPECT_EQ(encoded.size(), size) << "the edit changed the header's length";
    std::string out = file;
    out.replace(offset, size, encoded);
    return out;
}

}  // namespace vyk::parquet::testing
