#pragma once
// Record arguments (SongDoc, Target, Pad) read with their argument readers.
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/command.h"

namespace tavrik::commands {

// The record under `key`, read with `reader` (one of the read_*_arg functions).
template <class F>
auto record_arg(const Cmd& c, std::string_view key, F reader) {
  const json::Value* v = c.find(key);
  if (!v) c.missing(key);
  auto r = reader(*v);
  if (!r) throw ArgError{std::string(key), r.error()};
  return std::move(*r);
}

// The same for an optional record: missing or null is absent.
template <class F>
auto opt_record_arg(const Cmd& c, std::string_view key, F reader)
    -> std::optional<std::decay_t<decltype(*reader(std::declval<const json::Value&>()))>> {
  if (!c.present(key)) return std::nullopt;
  return record_arg(c, key, reader);
}

}  // namespace tavrik::commands
