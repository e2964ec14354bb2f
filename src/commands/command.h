#pragma once
// What a command body sees: its arguments, read one by one, and its answer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "host/call.h"
#include "json/value.h"

namespace tavrik::commands {

// A missing or ill-typed argument; the dispatcher answers it with the argument error.
struct ArgError {
  std::string key;
  std::string reason;
};

class Cmd {
 public:
  explicit Cmd(host::Call call) : call_(std::move(call)) {}

  const std::string& name() const { return call_.cmd; }
  host::App& app() { return *call_.app; }
  host::Answer& answer() { return *call_.answer; }
  // For a body that answers later, from another thread, after it has returned.
  std::shared_ptr<host::Answer> answer_later() const { return call_.answer; }
  const json::Value& args() const { return call_.args; }
  std::uint64_t page() const { return call_.page; }

  // Required arguments: throw ArgError when missing or of another type.
  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  double number(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const json::Value& any(std::string_view key) const;
  // Optional arguments: missing or null is absent.
  std::optional<double> opt_number(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  // The argument's value, or nullptr when it is missing; for record readers.
  const json::Value* find(std::string_view key) const;
  // The same, also nullptr for null: an optional argument that is absent.
  const json::Value* present(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;

 private:
  template <class T>
  std::optional<T> opt_as(std::string_view key) const;
  host::Call call_;
};

// The answer text of an ArgError for command `cmd`.
std::string arg_error_text(std::string_view cmd, const ArgError& e);

}  // namespace tavrik::commands
