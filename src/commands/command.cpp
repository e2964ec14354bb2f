/*
 * Reads a command's arguments out of its JSON call as C++ types. Required readers go through
 * any(), which throws ArgError for a missing key, and then read_as, which throws it for a value of
 * the wrong type. Optional readers go through present(), so a missing key or a null gives nullopt,
 * but a wrong type still throws.
 */
#include "commands/command.h"

#include "json/codec.h"

namespace tavrik::commands {
namespace {

template <class T>
T read_as(std::string_view key, const json::Value& v) {
  auto r = json::read_value<T>(v);
  if (!r) throw ArgError{std::string(key), r.error()};
  return std::move(*r);
}

}  // namespace

// Defined here and not in the header, as its uses are the opt_ readers below; a use from another
// source file would need an instantiation here.
template <class T>
std::optional<T> Cmd::opt_as(std::string_view key) const {
  const json::Value* v = present(key);
  if (!v) return std::nullopt;
  return read_as<T>(key, *v);
}

const json::Value* Cmd::find(std::string_view key) const { return call_.args.get(key); }

void Cmd::missing(std::string_view key) const {
  throw ArgError{std::string(key), "command " + call_.cmd + " missing required key " + std::string(key)};
}

const json::Value& Cmd::any(std::string_view key) const {
  // Only a missing key is refused. An explicit null is returned like other values, and read_as
  // then decides whether the wanted type accepts it.
  const json::Value* v = find(key);
  if (!v) missing(key);
  return *v;
}

std::string Cmd::text(std::string_view key) const { return read_as<std::string>(key, any(key)); }
bool Cmd::boolean(std::string_view key) const { return read_as<bool>(key, any(key)); }
std::uint32_t Cmd::u32(std::string_view key) const { return read_as<std::uint32_t>(key, any(key)); }
std::uint64_t Cmd::u64(std::string_view key) const { return read_as<std::uint64_t>(key, any(key)); }
double Cmd::number(std::string_view key) const { return read_as<double>(key, any(key)); }
std::vector<std::string> Cmd::texts(std::string_view key) const {
  return read_as<std::vector<std::string>>(key, any(key));
}

const json::Value* Cmd::present(std::string_view key) const {
  const json::Value* v = find(key);
  return v && !v->is_null() ? v : nullptr;
}

std::optional<double> Cmd::opt_number(std::string_view key) const { return opt_as<double>(key); }
std::optional<std::uint32_t> Cmd::opt_u32(std::string_view key) const { return opt_as<std::uint32_t>(key); }
std::optional<bool> Cmd::opt_bool(std::string_view key) const { return opt_as<bool>(key); }

// For get_log without its key this gives: invalid args `since` for command `get_log`: command
// get_log missing required key since.
std::string arg_error_text(std::string_view cmd, const ArgError& e) {
  return "invalid args `" + e.key + "` for command `" + std::string(cmd) + "`: " + e.reason;
}

}  // namespace tavrik::commands
