#include "model/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace tavrik {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  // Non-blocking, so that a FIFO in place of the file cannot hold the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void tavrik_log(std::string_view line) {
  std::string s = "[Tavrik] ";
  s.append(line);
  s.push_back('\n');
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> write_text_file(const fs::path& path, const json::Result<std::string>& text,
                                           const FileWriter& write, std::string_view what) {
  std::optional<std::string> err = text ? write(path, *text) : std::optional<std::string>(text.error());
  if (err) tavrik_log("could not write " + std::string(what) + " " + path.string() + ": " + *err);
  return err;
}

std::optional<fs::path> set_aside_damaged(const fs::path& path, std::string_view what) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string base = path.string() + ".bad-" + std::to_string(secs.count());
  std::error_code ec;
  fs::path aside = base;
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) aside = base + "-" + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) {
    tavrik_log(std::string(what) + " " + path.string() + " does not read and could not be set aside: " + ec.message());
    return std::nullopt;
  }
  tavrik_log(std::string(what) + " " + path.string() + " does not read; kept as " + aside.string());
  return aside;
}

}  // namespace tavrik
