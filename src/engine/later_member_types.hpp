// Types of Database members that later subsystems define. Each is declared
// here only far enough for the Database to hold it (behind a shared pointer,
// so an incomplete type suffices); the subsystem that defines a type replaces
// its line here with an include of its own header.
#pragma once

#include <memory>

#include "crypto/encryption_config.hpp"
#include "replication/master.hpp"
#include "wal/encrypted_wal.hpp"
#include "wal/wal_file.hpp"

namespace vyk::columnar {
class Schema;
class RecordBatch;
using SchemaRef = std::shared_ptr<const Schema>;
using RecordBatchRef = std::shared_ptr<const RecordBatch>;
}  // namespace vyk::columnar

namespace vyk {

struct Trigger;           // catalogue records, loaded at open
struct StoredProcedure;

// Handed to the hash-join operator as its memory token; it has no content.
struct OperatorMemory {};

}  // namespace vyk
