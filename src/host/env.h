#pragma once
// Environment variables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik::host {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// A port number text: an optional single "+", then one or more ASCII digits,
// at most 65535. Anything else is nullopt.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The port in variable `name`, or `fallback` when it is unset, not UTF-8 or not a port.
std::uint16_t env_port(const char* name, std::uint16_t fallback);


}  // namespace tavrik::host

namespace tavrik::host {
// `s` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
}  // namespace tavrik::host
