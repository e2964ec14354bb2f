/*
 * Picks the data directory from an environment override, the host's application folder or the
 * temporary folder, and creates it on request.
 */
#include "engine/data_paths.h"

#include "host/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>


namespace tavrik {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte, C0 or C1 (which could start only overlong forms) or F5 and above
      // cannot begin a character.
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The byte patterns alone let some bad values through: E0 80 80 decodes to 0, below the 0x800
    // that needs three bytes. Surrogates and values past U+10FFFF are refused here too.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

constexpr std::string_view kIdentifier = "com.teamvyx.tavrik";

}  // namespace

fs::path resolve_data_dir() {
  // A variable set to nothing still counts as set: the empty path is returned, and
  // prepare_data_dir then creates no folder.
  if (const char* v = std::getenv("TAVRIK_DATA_DIR"); v && valid_utf8(v)) return fs::path(v);
  if (auto d = host::app_data_dir(kIdentifier)) return *d;
  return host::temp_dir() / "Tavrik";
}

fs::path prepare_data_dir() {
  fs::path dir = resolve_data_dir();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  return dir;
}

fs::path settings_file_path(const fs::path& data_dir) { return data_dir / "settings.json"; }

}  // namespace tavrik
