#include "startup/data_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "host/env.h"
#include "host/paths.h"
#include "startup/identity.h"

namespace tavrik {

namespace fs = std::filesystem;

fs::path resolve_data_dir() {
  if (auto v = host::env_text("TAVRIK_DATA_DIR")) return fs::path(*v);
  if (auto d = host::app_data_dir(startup::kIdentifier)) return *d;
  return host::temp_dir() / "Tavrik";
}

fs::path prepare_data_dir() {
  fs::path dir = resolve_data_dir();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  return dir;
}

std::optional<std::string> data_dir_unwritable(const fs::path& dir) {
  if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
  return std::error_code(errno, std::generic_category()).message();
}

DataDirLock lock_data_dir(const fs::path& dir) {
  // The folder itself is locked, so a read-only folder is guarded too. The
  // descriptor stays open until the process ends, and no child started with
  // exec holds it.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DataDirLock::Unlocked;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? DataDirLock::HeldByAnother : DataDirLock::Unlocked;
  }
  return DataDirLock::Held;
}

}  // namespace tavrik
