/*
 * Reads a port digit by digit and gives up at the first character that is not a digit.
 */
#include "text/port.h"

namespace tavrik {

std::optional<std::uint16_t> parse_port(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so v never exceeds 655359 and long input cannot overflow it.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace tavrik
