/*
 * Resolves per-user folders from environment variables, falling back to the password database for
 * the home directory. The data folder is only composed, not checked for existence or created.
 */
#include "host/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavrik::host {

namespace {
std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset, so the password entry is tried next.
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  // XDG: a relative value is invalid and ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x) / identifier;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / identifier;
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  // The error_code overload reports a missing or unusable directory through ec instead of
  // throwing.
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path desktop_dir() {
  std::error_code ec;
  // On an error is_directory gives false, so an unreadable candidate falls through to the next
  // one.
  if (const char* x = std::getenv("XDG_DESKTOP_DIR"); x && *x == '/' && std::filesystem::is_directory(x, ec))
    return std::filesystem::path(x);
  if (auto home = home_dir()) {
    const std::filesystem::path d = *home / "Desktop";
    if (std::filesystem::is_directory(d, ec)) return d;
  }
  return temp_dir();
}

}  // namespace tavrik::host
