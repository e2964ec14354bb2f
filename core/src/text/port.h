#pragma once
// Port numbers written as text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrik {

// An optional single "+", then one or more ASCII digits, at most 65535.
// Anything else (white space included) is nullopt.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace tavrik
