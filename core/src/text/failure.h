#pragma once
// The words a caught exception leaves for the page.
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace tavrik {

inline constexpr std::string_view kOutOfMemory = "out of memory";

// "out of memory" for a failed allocation (whose own text is the library's
// type name), else the exception's text.
inline std::string failure_text(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return std::string(kOutOfMemory);
  return e.what();
}

}  // namespace tavrik
