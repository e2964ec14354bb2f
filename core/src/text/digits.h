#pragma once
// Whether a text is a plain decimal number.
#include <string_view>

namespace tavrik {

// One or more of the digits 0 to 9 and nothing else: no sign, space or point.
inline bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace tavrik
