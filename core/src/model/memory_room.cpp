#include "model/memory_room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrik {
namespace {

// The process's mapped size in bytes, from the first field of /proc/self/statm
// (pages); read with plain calls, which need no memory of the allocator's.
std::optional<std::size_t> mapped_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  char* end = nullptr;
  const unsigned long long pages = std::strtoull(text, &end, 10);
  if (end == text) return std::nullopt;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::optional<std::size_t> address_space_left_bytes() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const std::optional<std::size_t> mapped = mapped_bytes();
  if (!mapped) return std::nullopt;
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  return limit > *mapped ? limit - *mapped : 0;
}

bool address_space_has_room(std::size_t bytes) {
  const std::optional<std::size_t> left = address_space_left_bytes();
  return !left || *left >= bytes;
}

}  // namespace tavrik
