/*
 * Checks EngineError's three text forms and how Result carries errors. A table of one error per
 * payload alternative fixes each alternative's variant index and display text, and a size check
 * ties that table to the variant. Further tests cover the errno-built io error, the compact and
 * pretty debug forms, and early return of a failing step through VYK_ASSIGN in a chain of helper
 * calls.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vyk {
namespace {

// One table row holds the error, the variant index it must report, and its exact display text.
struct DisplayCase {
    EngineError error;
    size_t discriminant;
    std::string display;
};

TEST(EngineErrorTest, DisplayTextsAndDiscriminants) {
    // The discriminants run from 0 to 29, each used once, following the order of the alternatives
    // in the payload variant.
    const std::vector<DisplayCase> cases = {
        {err::Storage{"disk"}, 0, "storage error: disk"},
        {err::Schema{"bad"}, 1, "schema error: bad"},
        {err::Arrow{{"Invalid argument"}}, 2, "arrow error: Invalid argument"},
        {err::Parquet{{"bad footer"}}, 3, "parquet error: bad footer"},
        {err::Io{source::IoError::custom("short read")}, 4, "io error: short read"},
        {err::TableNotFound{"t"}, 5, "table 't' not found"},
        {err::KeyNotFound{}, 6, "key not found"},
        {err::TypeMismatch{"Int64", "Utf8"}, 7, "type mismatch: expected Int64, got Utf8"},
        {err::ConstraintViolation{"c"}, 8, "constraint violation: c"},
        {err::Serialization{"s"}, 9, "serialization error: s"},
        {err::NotImplemented{"n"}, 10, "not implemented: n"},
        {err::SqlParse{"m", "SELECT"}, 11, "SQL parse error: m\nSQL: SELECT"},
        {err::SqlExecution{"m", "c"}, 12, "SQL execution error: m\nContext: c"},
        {err::SqlNotSupported{"f", "h"}, 13, "SQL feature not supported: f\nHint: h"},
        {err::TransactionConflict{"x"}, 14, "transaction conflict: x"},
        {err::TransactionAborted{"r"}, 15, "transaction aborted: r"},
        {err::InvalidOperation{"save_to_file only works for in-memory databases",
                               "Use flush() for file-based databases"},
         16,
         "invalid operation: save_to_file only works for in-memory databases\n"
         "Context: Use flush() for file-based databases"},
        {err::IndexAlreadyExists{"t", "c"}, 17, "index already exists on table 't', column 'c'"},
        {err::IndexNotFound{"t", "c"}, 18, "index not found on table 't', column 'c'"},
        {err::Wal{"w"}, 19, "WAL error: w"},
        {err::CheckpointFailed{"c"}, 20, "checkpoint failed: c"},
        {err::RecoveryFailed{"r"}, 21, "recovery failed: r"},
        {err::Encryption{"e"}, 22, "encryption error: e"},
        {err::Gpu{"g"}, 23, "GPU error: g"},
        {err::CallableNotFound{"f"}, 24, "callable 'f' not found"},
        {err::DuplicateCallable{"f"}, 25, "callable 'f' already registered"},
        {err::InvalidArguments{"a"}, 26, "invalid arguments: a"},
        {err::LockPoisoned{}, 27, "lock poisoned"},
        {err::PerformanceRegression{"q", 1.0, 2.5, 2.5}, 28,
         "performance regression detected for 'q': baseline=1.00ms, current=2.50ms, ratio=2.50x"},
        {err::Network{"down"}, 29, "network error: down"},
    };
    // The table must have exactly one row per alternative, so adding a payload type without a
    // matching row fails here.
    ASSERT_EQ(cases.size(), std::variant_size_v<EngineError::Payload>);
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.discriminant(), c.discriminant);
        EXPECT_EQ(c.error.display(), c.display);
    }
}

TEST(EngineErrorTest, IoDisplaysTheOperatingSystemMessage) {
    // The expected text is built from std::strerror, so this test holds whatever message the
    // platform gives.
    EXPECT_EQ(EngineError::io(ENOENT).display(), std::string("io error: ") + std::strerror(ENOENT));
}

// Strings are quoted with their quotes and newlines escaped, and doubles always show a decimal, as
// in 1.0. The pretty form puts each field on its own line, indented four spaces and ending with a
// comma. Payloads with no fields print the same either way.
TEST(EngineErrorTest, DebugForms) {
    EXPECT_EQ(EngineError(err::KeyNotFound{}).debug(), "KeyNotFound");
    EXPECT_EQ(EngineError(err::LockPoisoned{}).debug(true), "LockPoisoned");
    EXPECT_EQ(EngineError(err::Storage{"a \"b\"\n"}).debug(), "Storage(\"a \\\"b\\\"\\n\")");
    EXPECT_EQ(EngineError(err::Storage{"x"}).debug(true), "Storage(\n    \"x\",\n)");
    EXPECT_EQ(EngineError(err::IndexNotFound{"t", "c"}).debug(),
              "IndexNotFound { table: \"t\", column: \"c\" }");
    EXPECT_EQ(EngineError(err::IndexNotFound{"t", "c"}).debug(true),
              "IndexNotFound {\n    table: \"t\",\n    column: \"c\",\n}");
    EXPECT_EQ(EngineError(err::PerformanceRegression{"q", 1.0, 2.5, 2.5}).debug(),
              "PerformanceRegression { name: \"q\", baseline: 1.0, current: 2.5, ratio: 2.5 }");
    // The Os form shows the raw errno value and the strerror message quoted by debug_quote.
    EXPECT_EQ(EngineError::io(ENOENT).debug(),
              "Io { source: Os { code: 2, message: " + debug_quote(std::strerror(ENOENT)) + " } }");
}

Result<int> half(int n) {
    // Any odd n, including negative odd values, fails with InvalidArguments.
    if (n % 2 != 0) return fail(err::InvalidArguments{"odd"});
    return n / 2;
}

Result<int> quarter(int n) {
    // If a step fails, VYK_ASSIGN returns its error from quarter right away and skips the rest.
    VYK_ASSIGN(int h, half(n));
    VYK_ASSIGN(int q, half(h));
    return q;
}

TEST(EngineErrorTest, ResultPropagation) {
    EXPECT_EQ(quarter(8).value(), 2);
    // Traced: half(6) gives 3, then half(3) fails as odd, so the error from the second step is
    // what quarter returns.
    const auto odd = quarter(6);
    ASSERT_FALSE(odd.has_value());
    EXPECT_TRUE(odd.error().is<err::InvalidArguments>());
    EXPECT_EQ(odd.error().display(), "invalid arguments: odd");
}

}  // namespace
}  // namespace vyk
