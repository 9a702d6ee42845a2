// EngineError: the one error type of the engine, and Result<T>.
//
// An EngineError is a tagged union of exactly 30 variants; the variant's index
// in `EngineError::Payload` is its discriminant and must never be reordered.
// Every fallible engine operation returns Result<T> = std::expected<T,
// EngineError>; errors travel by return, never by unwinding.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace vyk {

// Foreign error values owned by the three source variants.
namespace source {

// An operating-system I/O failure: an errno code, or a message of our own for
// failures that carry no code (a short read, say).
struct IoError {
    int code = 0;
    std::string message;  // used only when code == 0

    static IoError from_errno(int code) { return {code, {}}; }
    static IoError custom(std::string message) { return {0, std::move(message)}; }
    std::string display() const;
    std::string debug() const;
};

// An error of the columnar layer (arrays, kernels, IPC).
struct ArrowError {
    std::string message;
    std::string display() const { return message; }
    std::string debug() const;
};

// An error of the Parquet reader and writer.
struct ParquetError {
    std::string message;
    std::string display() const { return message; }
    std::string debug() const;
};

}  // namespace source

namespace err {

// One-text variants.
struct Storage { std::string text; };
struct Schema { std::string text; };
struct TableNotFound { std::string text; };
struct ConstraintViolation { std::string text; };
struct Serialization { std::string text; };
struct NotImplemented { std::string text; };
struct Wal { std::string text; };
struct CheckpointFailed { std::string text; };
struct RecoveryFailed { std::string text; };
struct Encryption { std::string text; };
struct Gpu { std::string text; };
struct CallableNotFound { std::string text; };
struct DuplicateCallable { std::string text; };
struct InvalidArguments { std::string text; };
struct Network { std::string text; };

// Source variants.
struct Arrow { source::ArrowError source; };
struct Parquet { source::ParquetError source; };
struct Io { source::IoError source; };

// Variants without payload.
struct KeyNotFound {};
struct LockPoisoned {};

// Variants with named fields.
struct TypeMismatch { std::string expected, actual; };
struct SqlParse { std::string message, sql; };
struct SqlExecution { std::string message, context; };
struct SqlNotSupported { std::string feature, hint; };
struct TransactionConflict { std::string message; };
struct TransactionAborted { std::string reason; };
struct InvalidOperation { std::string message, context; };
struct IndexAlreadyExists { std::string table, column; };
struct IndexNotFound { std::string table, column; };
struct PerformanceRegression {
    std::string name;
    double baseline = 0;  // milliseconds
    double current = 0;   // milliseconds
    double ratio = 0;
};

}  // namespace err

class EngineError {
public:
    // Order fixed: the index is the variant's discriminant.
    using Payload = std::variant<
        err::Storage, err::Schema, err::Arrow, err::Parquet, err::Io, err::TableNotFound,
        err::KeyNotFound, err::TypeMismatch, err::ConstraintViolation, err::Serialization,
        err::NotImplemented, err::SqlParse, err::SqlExecution, err::SqlNotSupported,
        err::TransactionConflict, err::TransactionAborted, err::InvalidOperation,
        err::IndexAlreadyExists, err::IndexNotFound, err::Wal, err::CheckpointFailed,
        err::RecoveryFailed, err::Encryption, err::Gpu, err::CallableNotFound,
        err::DuplicateCallable, err::InvalidArguments, err::LockPoisoned,
        err::PerformanceRegression, err::Network>;

    template <class V>
        requires std::is_constructible_v<Payload, V&&>
    EngineError(V&& variant) : payload_(std::forward<V>(variant)) {}  // NOLINT: implicit by design

    // An OS error from errno-style code.
    static EngineError io(int code) { return err::Io{source::IoError::from_errno(code)}; }
    static EngineError io_last() { return io(errno); }

    size_t discriminant() const { return payload_.index(); }
    const Payload& payload() const { return payload_; }

    template <class V>
    bool is() const { return std::holds_alternative<V>(payload_); }
    template <class V>
    const V* as() const { return std::get_if<V>(&payload_); }

    std::string display() const;
    // The structural form; `alternate` gives the multi-line pretty form.
    std::string debug(bool alternate = false) const;

private:
    Payload payload_;
};

// std::expected with the error type fixed, and [[nodiscard]]: a call whose
// Result is dropped without a look fails the build (-Werror), so a failure
// can never pass for success unnoticed. A deliberate drop is written
// `(void)call();` beside the reason.
template <class T>
class [[nodiscard]] Result : public std::expected<T, EngineError> {
public:
    using Base = std::expected<T, EngineError>;
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

using Status = Result<void>;

// `return fail(err::Storage{"..."});` in any function returning Result<T>.
inline std::unexpected<EngineError> fail(EngineError e) { return std::unexpected(std::move(e)); }

// `text` between double quotes, as the Debug forms write texts: a double
// quote, a backslash, line feed, carriage return, tab and NUL are written as
// \", \\, \n, \r, \t and \0; every other byte below 0x20, and 0x7F, as \u{h}
// with h its value in lower-case hexadecimal without leading zeros; all
// other bytes as they are.
std::string debug_quote(std::string_view text);

}  // namespace vyk

// Propagates the error of a Result-valued expression out of the current
// function; on success evaluates to nothing. For values use VYK_ASSIGN.
#define VYK_TRY(expr)                                              \
    do {                                                           \
        auto&& vyk_try_result_ = (expr);                           \
        if (!vyk_try_result_) return ::vyk::fail(std::move(vyk_try_result_).error()); \
    } while (0)

#define VYK_CONCAT_INNER_(a, b) a##b
#define VYK_CONCAT_(a, b) VYK_CONCAT_INNER_(a, b)
#define VYK_ASSIGN_IMPL_(tmp, decl, expr)                          \
    auto tmp = (expr);                                             \
    if (!tmp) return ::vyk::fail(std::move(tmp).error());          \
    decl = std::move(tmp).value()

// `VYK_ASSIGN(auto value, compute());` declares `value` from a Result or
// returns its error.
#define VYK_ASSIGN(decl, expr) VYK_ASSIGN_IMPL_(VYK_CONCAT_(vyk_assign_, __LINE__), decl, expr)
