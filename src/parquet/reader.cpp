/*
 * Opens a Parquet file held in memory and turns it into record batches. FileReader::open checks
 * the framing (the magic at both ends around a footer length), decodes the footer, turns the
 * schema elements into flat leaf columns, and builds the Arrow schema from the ARROW:schema entry
 * or else from the leaves. It then checks the row counts and every column chunk's range before
 * handing out the reader. next walks the row groups in order: start_row_group makes one
 * ColumnChunkReader per column over that chunk's bytes, and each batch reads the same number of
 * rows from every chunk reader. read_file_bytes drains next into a vector.
 */
#include "parquet/reader.hpp"

#include <algorithm>
#include <cstring>

#include "columnar/ipc/reader.hpp"
#include "parquet/column_type.hpp"
#include "parquet/error.hpp"
#include "parquet/writer.hpp"
#include "util/base64.hpp"

namespace vyk::parquet {

using columnar::RecordBatchRef;

namespace {

// The smallest possible file: the leading magic, the four-byte footer length and the trailing
// magic, with an empty footer and no data.
constexpr size_t kFramingBytes = 2 * kMagic.size() + 4;

// Element 0 is the root and every later element must be a leaf directly under it, so a flat schema
// of n columns has n + 1 elements. A root declaring 3 children with 5 elements listed is refused.
Result<std::vector<LeafColumn>> leaf_columns(const std::vector<SchemaElement>& schema) {
    if (schema.empty()) return fail(parquet_error("Parquet schema has no root"));
    if (schema[0].num_children < 0 || size_t(schema[0].num_children) != schema.size() - 1)
        return fail(parquet_error("Parquet schema declares " + std::to_string(schema[0].num_children) +
                                  " columns but lists " + std::to_string(schema.size() - 1) +
                                  " elements (nested types are not supported)"));
    std::vector<LeafColumn> leaves;
    for (size_t i = 1; i < schema.size(); ++i) {
        const SchemaElement& element = schema[i];
        // A leaf has a physical type and no children; an element without a type is a group.
        if (!element.type || element.num_children > 0)
            return fail(parquet_error("Column '" + element.name + "' is a group (nested types are not supported)"));
        // A leaf with no repetition is read as Required.
        const int32_t repetition = element.repetition.value_or(int32_t(Repetition::Required));
        if (repetition == int32_t(Repetition::Repeated))
            return fail(parquet_error("Column '" + element.name + "' is repeated (nested types are not supported)"));
        if (repetition != int32_t(Repetition::Required) && repetition != int32_t(Repetition::Optional))
            return fail(parquet_error("Column '" + element.name + "' has the unknown repetition " +
                                      std::to_string(repetition)));
        VYK_ASSIGN(columnar::DataType type, arrow_type_of(element));
        leaves.push_back({element.name, PhysicalType(*element.type), repetition == int32_t(Repetition::Optional),
                          std::move(type)});
    }
    return leaves;
}

// Returns the first entry with the Arrow key that carries a value; entries with that key but no
// value are passed over. The pointer aims into `metadata`, so it lives only as long as it does.
const std::string* arrow_schema_text(const FileMetaData& metadata) {
    for (const auto& entry : metadata.key_value_metadata)
        if (entry.key == kArrowSchemaKey && entry.value) return &*entry.value;
    return nullptr;
}

// The Arrow schema carried in the metadata, which then gives each leaf its
// exact type; it must store as the leaves are stored.
Result<columnar::SchemaRef> restore_arrow_schema(const std::string& text, std::vector<LeafColumn>& leaves) {
    // The entry holds base64 text of an IPC stream, so it is decoded and opened as a stream to get
    // at its schema message.
    const std::optional<std::string> message = base64_decode(text);
    if (!message) return fail(parquet_error("ARROW:schema metadata is not base64"));
    auto reader = columnar::ipc::StreamReader::open(*message);
    if (!reader) return fail(parquet_error("ARROW:schema metadata cannot be read: " + reader.error().display()));
    const columnar::SchemaRef& schema = reader->schema();
    if (schema->num_fields() != leaves.size())
        return fail(parquet_error("ARROW:schema metadata has " + std::to_string(schema->num_fields()) +
                                  " fields for " + std::to_string(leaves.size()) + " columns"));
    for (size_t i = 0; i < leaves.size(); ++i) {
        const columnar::Field& field = *schema->field(i);
        auto stored = column_type_of(field.type(), field.name());
        // The Arrow type must map back to the same physical type and nullability the file stores,
        // or the column readers would decode the pages as the wrong type. A match replaces the
        // leaf's type with the exact Arrow one.
        if (!stored || stored->physical != leaves[i].physical || stored_optional(field) != leaves[i].optional)
            return fail(parquet_error("ARROW:schema metadata gives column '" + leaves[i].name + "' the type " +
                                      field.type().name() + ", which does not match how the column is stored"));
        leaves[i].arrow_type = field.type();
    }
    return schema;
}

// Used when no ARROW:schema entry is present: each leaf's name, its type from the column
// annotations and its optionality become one field.
columnar::SchemaRef schema_of_leaves(const std::vector<LeafColumn>& leaves) {
    std::vector<columnar::FieldRef> fields;
    for (const auto& leaf : leaves) fields.push_back(columnar::make_field(leaf.name, leaf.arrow_type, leaf.optional));
    return columnar::make_schema(std::move(fields));
}

// Where a column chunk's pages lie: [start, start + size) inside the data
// area between the leading magic and the footer.
struct ChunkRange {
    size_t start;
    size_t size;
};

// Checks a chunk against its leaf and row group, and that its pages lie in the data area.
// `data_end` is where the footer starts.
Result<ChunkRange> chunk_range(const ColumnChunk& chunk, const LeafColumn& leaf, int64_t rows, size_t data_end) {
    const std::string column = "Column '" + leaf.name + "' ";
    if (chunk.file_path) return fail(parquet_error(column + "lies in another file, which this reader does not read"));
    if (!chunk.meta_data) return fail(parquet_error(column + "lacks its column metadata"));
    const ColumnMetaData& meta = *chunk.meta_data;
    if (meta.type != int32_t(leaf.physical))
        return fail(parquet_error(column + "is stored as " + physical_type_name(meta.type) + " but declared " +
                                  physical_type_name(int32_t(leaf.physical))));
    // Flat columns have one value per row, nulls included, so the value count must equal the row
    // group's rows.
    if (meta.num_values != rows)
        return fail(parquet_error(column + "has " + std::to_string(meta.num_values) + " values in a row group of " +
                                  std::to_string(rows) + " rows"));
    if (meta.codec != int32_t(Codec::Uncompressed) && meta.codec != int32_t(Codec::Snappy))
        return fail(parquet_error("Unsupported compression codec " + codec_name(meta.codec) + " in column '" +
                                  leaf.name + "'"));
    if (meta.dictionary_page_offset && *meta.dictionary_page_offset > 0)
        return fail(parquet_error(column + "has a dictionary page, which this reader does not read"));
    const int64_t start = meta.data_page_offset;
    const int64_t size = meta.total_compressed_size;
    // The start may not fall inside the leading magic. The size is tested against data_end -
    // start, so the sum is never formed and cannot overflow. With data_end 100, start 90 and size
    // 20, 20 > 10 is refused.
    if (start < int64_t(kMagic.size()) || size < 0 || start > int64_t(data_end) || size > int64_t(data_end) - start)
        return fail(parquet_error(column + "has a column chunk outside the file's data"));
    return ChunkRange{size_t(start), size_t(size)};
}

// The row groups must add up to the file's rows, within the cell bound.
Status check_row_counts(const FileMetaData& metadata, size_t columns, size_t file_size) {
    // The bound on rows is cells per byte times file size, divided by the column count (at least
    // 1, so a schema with no columns does not divide by zero). A 1000-byte file of 4 columns
    // allows 4096 * 1000 / 4 = 1,024,000 rows in all.
    const int64_t max_rows = kMaxCellsPerFileByte * int64_t(file_size) / int64_t(std::max<size_t>(columns, 1));
    int64_t total = 0;
    for (const auto& group : metadata.row_groups) {
        // Compared against what remains under the bound rather than after adding, so `total` stays
        // within max_rows and cannot overflow.
        if (group.num_rows < 0 || group.num_rows > max_rows - total)
            return fail(parquet_error("Row group of " + std::to_string(group.num_rows) +
                                      " rows is out of proportion to the file's " + std::to_string(file_size) +
                                      " bytes"));
        total += group.num_rows;
    }
    if (total != metadata.num_rows)
        return fail(parquet_error("Parquet file declares " + std::to_string(metadata.num_rows) +
                                  " rows but its row groups hold " + std::to_string(total)));
    return {};
}

}  // namespace

Result<FileReader> FileReader::open(std::string_view bytes, size_t batch_rows) {
    if (bytes.size() < kFramingBytes)
        return fail(parquet_error("Parquet file too small. Size is " + std::to_string(bytes.size()) + " but need " +
                                  std::to_string(kFramingBytes)));
    if (bytes.substr(0, kMagic.size()) != kMagic || bytes.substr(bytes.size() - kMagic.size()) != kMagic)
        return fail(parquet_error("Parquet magic bytes not found: the file is damaged or not a Parquet file"));
    uint32_t footer_size = 0;
    // The footer length is the four bytes just before the trailing magic.
    std::memcpy(&footer_size, bytes.data() + bytes.size() - 8, 4);
    // The footer must fit between the leading magic and the length field.
    if (footer_size > bytes.size() - kFramingBytes)
        return fail(parquet_error("Parquet footer of " + std::to_string(footer_size) + " bytes exceeds the file of " +
                                  std::to_string(bytes.size()) + " bytes"));
    const size_t footer_start = bytes.size() - 8 - footer_size;

    FileReader reader;
    reader.bytes_ = bytes;
    // A batch size of 0 becomes 1, so next always makes progress.
    reader.batch_rows_ = std::max<size_t>(batch_rows, 1);
    VYK_ASSIGN(reader.metadata_, decode_file_metadata(bytes.substr(footer_start, footer_size)));
    VYK_ASSIGN(std::vector<LeafColumn> leaves, leaf_columns(reader.metadata_.schema));
    if (const std::string* text = arrow_schema_text(reader.metadata_)) {
        VYK_ASSIGN(reader.schema_, restore_arrow_schema(*text, leaves));
    } else {
        reader.schema_ = schema_of_leaves(leaves);
    }
    // Row counts are checked before any chunk, so each chunk_range compares its value count with a
    // row count already bounded by the file size.
    VYK_TRY(check_row_counts(reader.metadata_, leaves.size(), bytes.size()));
    for (const auto& group : reader.metadata_.row_groups) {
        if (group.columns.size() != leaves.size())
            return fail(parquet_error("Row group has " + std::to_string(group.columns.size()) + " column chunks for " +
                                      std::to_string(leaves.size()) + " columns"));
        for (size_t c = 0; c < leaves.size(); ++c)
            VYK_TRY(chunk_range(group.columns[c], leaves[c], group.num_rows, footer_start));
    }
    // Stored only after every check passed, so a returned reader always holds columns that match
    // every row group.
    reader.columns_ = std::make_shared<std::vector<LeafColumn>>(std::move(leaves));
    return reader;
}

// Every chunk's range was checked when the file was opened.
void FileReader::start_row_group(const RowGroup& group) {
    // Any readers left from the previous row group are dropped here.
    chunks_.clear();
    // Reserved so that no reader moves once it holds a page.
    chunks_.reserve(columns_->size());
    for (size_t c = 0; c < columns_->size(); ++c) {
        const ColumnMetaData& meta = *group.columns[c].meta_data;
        // Each reader gets only its chunk's bytes, the leaf it decodes, the codec and the count of
        // values it must produce.
        chunks_.emplace_back(bytes_.substr(size_t(meta.data_page_offset), size_t(meta.total_compressed_size)),
                             (*columns_)[c], meta.codec, meta.num_values);
    }
    rows_left_ = group.num_rows;
}

Result<RecordBatchRef> FileReader::next() {
    // A loop rather than an if, so row groups of 0 rows are skipped. When every row group is used
    // up, an empty reference marks the end.
    while (rows_left_ == 0) {
        if (next_row_group_ == metadata_.row_groups.size()) return RecordBatchRef();
        start_row_group(metadata_.row_groups[next_row_group_++]);
    }
    // With a row group of 2500 rows and batch_rows 1024, the batches hold 1024, 1024 and 452 rows,
    // so no batch spans two row groups.
    const size_t rows = size_t(std::min<int64_t>(rows_left_, int64_t(batch_rows_)));
    std::vector<columnar::ArrayRef> arrays;
    arrays.reserve(chunks_.size());
    // Every chunk reader reads the same number of rows, which keeps the arrays the same length for
    // the batch.
    for (auto& chunk : chunks_) {
        VYK_ASSIGN(columnar::ArrayRef array, chunk.read(rows));
        arrays.push_back(std::move(array));
    }
    rows_left_ -= int64_t(rows);
    return columnar::RecordBatch::make(schema_, std::move(arrays), rows);
}

// Opens with the default batch size and reads until next returns the empty reference; the first
// error stops the read and is returned.
Result<std::vector<RecordBatchRef>> read_file_bytes(std::string_view bytes) {
    VYK_ASSIGN(FileReader reader, FileReader::open(bytes));
    std::vector<RecordBatchRef> batches;
    for (;;) {
        VYK_ASSIGN(RecordBatchRef batch, reader.next());
        if (!batch) return batches;
        batches.push_back(std::move(batch));
    }
}

}  // namespace vyk::parquet
