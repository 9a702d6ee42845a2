// Operator: the pull-based query node. A query runs as a tree of operators,
// each owned through a unique_ptr by its parent (the root by the query
// path); dropping a node drops its subtree.
//
// `next` hands out the next record batch, nullptr at the end of the stream,
// or an error; an error from a child is passed on unchanged. Operators run on
// the thread that pulls the root and are never shared between threads.
#pragma once

#include <memory>

#include "columnar/record_batch.hpp"
#include "common/error.hpp"

namespace vyk::sql {

class Operator {
public:
    virtual ~Operator() = default;

    // The output schema; valid while the operator lives. Never fails and
    // never touches the input's data.
    virtual const columnar::SchemaRef& schema() const = 0;
    // The next batch, or nullptr at the end.
    virtual Result<columnar::RecordBatchRef> next() = 0;
    // Restarts the operator (and its inputs) from the beginning, as far as
    // each operator's own rules allow.
    virtual Status reset() = 0;
};

using OperatorPtr = std::unique_ptr<Operator>;

}  // namespace vyk::sql
