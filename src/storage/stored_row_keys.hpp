// The keys of stored SQL rows. INSERT stores a row under the key its first
// value gives as a literal (row_key, engine/sql/dml/literal_columns.hpp), so
// a row's key can mostly be rebuilt from its first column read back. Not
// always: a row put into a storage table through the key-value calls may be
// stored under any key, and a row written before its table's first column
// was dropped (which ALTER TABLE now refuses) reads back with another first
// column. A reader that rebuilds keys must first know that every row's key
// is the rebuilt one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "columnar/array.hpp"
#include "columnar/record_batch.hpp"

namespace vyk::sql {

// The key INSERT gave a row whose first column, read back, holds the value
// of `column` at `row`: the value as the literal INSERT was given (an Int64
// within the range of Int32 came as an Int32 literal). nullopt for NULL and
// for types no key literal has.
std::optional<std::string> stored_row_key(const columnar::Array& column, size_t row);

// Whether each row of `rows` is stored under the key its first column
// gives: `key_hashes` holds the KeyHashSet::hash of each row's stored key,
// in row order, and equal hashes count as equal keys.
bool keys_follow_first_column(const columnar::RecordBatch& rows, std::span<const uint64_t> key_hashes);

}  // namespace vyk::sql
