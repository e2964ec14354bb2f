#pragma once
// The value-or-error-text result that readers, loaders and starters return.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavrik {

// The outcome of a call: the value, or one error text. Never a partial value.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result failure(std::string message) {
    Result r;
    r.error_ = std::move(message);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() & {
    if (!value_) throw std::logic_error("Result::value on a failure: " + error_);
    return *value_;
  }
  T&& value() && { return std::move(value()); }
  // Moves the value out; nullopt on failure.
  std::optional<T> take() && { return std::move(value_); }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace tavrik
