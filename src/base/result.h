#pragma once
// A value or a ready sentence for the user. Errors travel as values so that
// no exception ever has to cross a thread.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lorvey {

// What kind of failure it was, for a caller whose next step depends on it
// (the answer a server owes a peer); most failures are `other`.
enum class ErrorKind : std::uint8_t {
  other,
  too_large,    // the input went past a limit of its size or count
  malformed,    // the input breaks its format
  unsupported,  // the input asks for something this program does not do
};

// The sentence of a failure, ready to show.
struct Error {
  std::string text;
  // The HTTP status the peer answered with; 0 when no HTTP reply came (no
  // connection, a time-out, a reply that is not HTTP).
  std::uint16_t http_status = 0;
  ErrorKind kind = ErrorKind::other;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }
inline Error fail(std::string text, ErrorKind kind) { return Error{std::move(text), 0, kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value of a failed Result is a fault of the caller: the builds with
  // assertions (the sanitizer trees) stop at it there and then.
  T& value() & {
    checked();
    return *value_;
  }
  const T& value() const& {
    checked();
    return *value_;
  }
  T&& value() && {
    checked();
    return std::move(*value_);
  }
  T* operator->() {
    checked();
    return &*value_;
  }
  const T* operator->() const {
    checked();
    return &*value_;
  }
  T& operator*() & {
    checked();
    return *value_;
  }
  const T& operator*() const& {
    checked();
    return *value_;
  }

  // The sentence; empty on success.
  const std::string& error() const { return error_.text; }
  // The whole failure, to pass on as it is.
  const Error& failure() const { return error_; }

 private:
  void checked() const { assert(ok() && "the value of a failed Result"); }

  std::optional<T> value_;
  Error error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  const Error& failure() const { return error_; }

 private:
  bool failed_ = false;
  Error error_;
};

}  // namespace lorvey
