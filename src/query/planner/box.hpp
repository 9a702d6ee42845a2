// Expressions hold their child expressions through the syntax tree's Box: an
// owning, never-null pointer whose copy is a deep copy, so an expression is a
// value that copies as a whole and shares nothing with its source.
#pragma once

#include "query/parser/box.hpp"

namespace vyk::sql {

template <class T>
using Box = ast::Box<T>;

}  // namespace vyk::sql
