/*
 * Reads text and port settings from the process environment, treating a value that is not UTF-8 as
 * unset, and turns arbitrary bytes into valid UTF-8.
 */
#include "host/env.h"

#include <cstdlib>

#include "json/de.h"
#include "text/port.h"

namespace tavrik::host {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!json::valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::uint16_t> parse_port(std::string_view t) { return tavrik::parse_port(t); }

std::uint16_t env_port(const char* name, std::uint16_t fallback) {
  auto v = env_text(name);
  if (!v) return fallback;
  return parse_port(*v).value_or(fallback);
}

}  // namespace tavrik::host

namespace tavrik::host {
std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The longest valid sequence starting here, else one replaced byte.
    std::size_t len = 0;
    // Goes up from one byte and stops at the first length that validates, so each turn copies one
    // character: C3 A9 fails at 1 and passes at 2.
    for (std::size_t l = 1; l <= 4 && i + l <= s.size(); ++l)
      if (json::valid_utf8(s.substr(i, l))) {
        len = l;
        break;
      }
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Skips just the one bad byte, so a valid character right after it is kept.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}
}  // namespace tavrik::host
