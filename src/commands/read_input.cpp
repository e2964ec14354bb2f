#include "commands/read_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/env.h"

namespace tavrik::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

json::Result<Bytes> fail(std::string text) { return json::Result<Bytes>::failure(std::move(text)); }
json::Result<Bytes> fail_errno(int e) { return fail(std::error_code(e, std::generic_category()).message()); }

const char* kind_of(mode_t m) {
  if (S_ISDIR(m)) return "is a folder";
  if (S_ISCHR(m) || S_ISBLK(m)) return "is a device";
  if (S_ISFIFO(m)) return "is a FIFO";
  if (S_ISSOCK(m)) return "is a socket";
  return "is not a regular file";
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

json::Result<Bytes> read_input_file(const std::string& path, std::uint64_t max_bytes) {
  if (path.empty()) return fail_errno(ENOENT);
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return fail_errno(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file: ") + kind_of(st.st_mode));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return fail("file too large: " + std::to_string(size) + " bytes, at most " +
                                    std::to_string(max_bytes) + " are read");
  Bytes bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got == size) {
    // A file that grew while it was read is read to its end, within the limit.
    std::uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno(errno);
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
        return fail("file too large: more than " + std::to_string(max_bytes) + " bytes");
      bytes.insert(bytes.end(), buf, buf + n);
    }
  }
  return bytes;
}

std::string path_file_name(std::string_view path) {
  std::string_view last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last.empty() || last == "..") return {};
  return host::lossy_utf8(last);
}

}  // namespace tavrik::commands
