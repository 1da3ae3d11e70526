// Errors as values: a status with the system's message text, and an early-return macro.
#pragma once

#include <string>
#include <utility>

namespace jex {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Fail(std::string message) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    return s;
  }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

// A value or the status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)), has_(true) {}  // NOLINT: implicit by design
  Result(Status failure) : status_(std::move(failure)) {}    // NOLINT
  bool ok() const { return has_; }
  explicit operator bool() const { return has_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T& operator*() { return value_; }
  T* operator->() { return &value_; }
  const Status& status() const { return status_; }

 private:
  T value_{};
  Status status_;
  bool has_ = false;
};

}  // namespace jex

#define JEX_TRY(expr)                 \
  do {                                \
    ::jex::Status jex_s_ = (expr);    \
    if (!jex_s_.ok()) return jex_s_;  \
  } while (0)
