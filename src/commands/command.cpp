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

const json::Value* Cmd::find(std::string_view key) const { return call_.args.get(key); }

void Cmd::missing(std::string_view key) const {
  throw ArgError{std::string(key), "command " + call_.cmd + " missing required key " + std::string(key)};
}

const json::Value& Cmd::any(std::string_view key) const {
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

std::optional<double> Cmd::opt_number(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_as<double>(key, *v);
}

std::optional<std::uint32_t> Cmd::opt_u32(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_as<std::uint32_t>(key, *v);
}

std::optional<bool> Cmd::opt_bool(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_as<bool>(key, *v);
}

std::string arg_error_text(std::string_view cmd, const ArgError& e) {
  return "invalid args `" + e.key + "` for command `" + std::string(cmd) + "`: " + e.reason;
}

}  // namespace tavrik::commands
