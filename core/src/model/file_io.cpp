/*
 * Reads regular files under a byte limit, and writes log lines and text files with their errors
 * reported. The readers share open_regular, which refuses folders, devices and oversized files
 * before any content is read; they then take the file whole, in pieces, as a head, or as an open
 * descriptor. Since a file can change size after that check, the whole and piecewise readers go on
 * to its real end and apply the limit again. Most functions return an optional error text, where
 * an empty optional means success.
 */
#include "model/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace tavrik {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out of a function, early error returns included; -1 means
// there is nothing to close. Pass it by reference, since a copy would close the same descriptor
// twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Called for files already known not to be regular, so the last line covers whatever kind remains.
const char* kind_of(mode_t m) {
  if (S_ISDIR(m)) return "is a folder";
  if (S_ISCHR(m) || S_ISBLK(m)) return "is a device";
  if (S_ISFIFO(m)) return "is a FIFO";
  if (S_ISSOCK(m)) return "is a socket";
  return "is not a regular file";
}

// Opens the regular file at `path` for reading, with its size within `max_bytes`.
std::optional<std::string> open_regular(const char* path, std::uint64_t max_bytes, Fd& f, std::uint64_t* size) {
  if (!*path) return errno_text(ENOENT);
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  f.fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f.fd < 0) return errno_text(errno);
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the file checked is the one read even
  // if the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) return errno_text(errno);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file: ") + kind_of(st.st_mode);
  *size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly max_bytes is accepted.
  if (*size > max_bytes)
    return std::string(kFileTooLarge) + ": " + std::to_string(*size) + " bytes, at most " + std::to_string(max_bytes) +
           " are read";
  return std::nullopt;
}

std::string grew_too_large(std::uint64_t max_bytes) {
  return std::string(kFileTooLarge) + ": more than " + std::to_string(max_bytes) + " bytes";
}

// Reads the regular file at `path` whole into `out`; the error text on failure.
template <class Buffer>
std::optional<std::string> read_regular(const char* path, std::uint64_t max_bytes, Buffer& out) {
  Fd f{-1};
  std::uint64_t size = 0;
  if (auto err = open_regular(path, max_bytes, f, &size)) return err;
  // Read to the end, so that a file that grew meanwhile is read whole, within
  // the limit. The buffer grows only once a byte past its end has come: a
  // file read at its own size is never copied into a larger one to find its end.
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    // The buffer is full, so one byte is probed to tell the end from more data. With size 10, a
    // limit of 100 and a file grown to 12, the probe gets byte 11, the buffer grows to 100, the
    // next read brings byte 12, and the final resize cuts it back to 12. A file reported as empty
    // goes straight to the probe.
    if (got == out.size()) {
      std::uint8_t probe;
      ssize_t n = ::read(f.fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_text(errno);
      if (n == 0) break;
      // A byte beyond the limit has really arrived here; a file that ends exactly at the limit
      // left the loop just above.
      if (out.size() >= max_bytes) return grew_too_large(max_bytes);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, out.size() + 65536)));
      out[got++] = static_cast<typename Buffer::value_type>(probe);
      continue;
    }
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text(errno);
    // The file became shorter than its reported size; what was read is kept.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return std::nullopt;
}

}  // namespace

// Every failure gives an empty result without its reason, and the limit is set so high that it
// does not matter.
std::optional<std::string> read_whole_file(const fs::path& path) {
  // c_str() ends at the first NUL for the system call, so a path holding one would open a
  // different, shorter name.
  if (holds_nul(path.native())) return std::nullopt;
  std::string data;
  // A value here is an error text, so true means the read failed.
  if (read_regular(path.c_str(), UINT64_MAX, data)) return std::nullopt;
  return data;
}

json::Result<std::vector<std::uint8_t>> read_input_file(const std::string& path, std::uint64_t max_bytes) {
  if (holds_nul(path)) return json::Result<std::vector<std::uint8_t>>::failure(std::string(kNulInPath));
  std::vector<std::uint8_t> bytes;
  if (auto err = read_regular(path.c_str(), max_bytes, bytes))
    return json::Result<std::vector<std::uint8_t>>::failure(std::move(*err));
  return bytes;
}

// On success the caller owns *fd and must close it; on failure *fd is left as it was.
std::optional<std::string> open_input_fd(const std::string& path, std::uint64_t max_bytes, int* fd,
                                         std::uint64_t* size) {
  if (holds_nul(path)) return std::string(kNulInPath);
  Fd f{-1};
  if (auto err = open_regular(path.c_str(), max_bytes, f, size)) return err;
  *fd = f.fd;
  // Gives up ownership, otherwise f would close the descriptor just handed out.
  f.fd = -1;
  return std::nullopt;
}

// Hands the file to take in pieces of at most 1 MiB. The same buffer serves each piece, so a span
// is valid only during its call. An error can come after some pieces were delivered, so the caller
// must be ready to discard them.
std::optional<std::string> read_input_pieces(const std::string& path, std::uint64_t max_bytes,
                                             const std::function<void(std::span<const std::uint8_t>)>& take) {
  if (holds_nul(path)) return std::string(kNulInPath);
  Fd f{-1};
  std::uint64_t size = 0;
  if (auto err = open_regular(path.c_str(), max_bytes, f, &size)) return err;
  std::vector<std::uint8_t> piece(std::size_t{1} << 20);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text(errno);
    if (n == 0) return std::nullopt;
    total += static_cast<std::uint64_t>(n);
    // Checked before take, so take receives no more than max_bytes in total.
    if (total > max_bytes) return grew_too_large(max_bytes);
    take(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
  }
}

// max_bytes limits the whole file, not the head; head.size reports the full size even when fewer
// bytes are returned.
json::Result<FileHead> read_input_head(const std::string& path, std::size_t head_bytes, std::uint64_t max_bytes) {
  using R = json::Result<FileHead>;
  if (holds_nul(path)) return R::failure(std::string(kNulInPath));
  Fd f{-1};
  FileHead head;
  if (auto err = open_regular(path.c_str(), max_bytes, f, &head.size)) return R::failure(std::move(*err));
  // A 100-byte file asked for a 4096-byte head gives 100 bytes.
  head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(head_bytes, head.size)));
  std::size_t got = 0;
  while (got < head.bytes.size()) {
    ssize_t n = ::read(f.fd, head.bytes.data() + got, head.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return R::failure(errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.bytes.resize(got);
  return head;
}

// An error such as a missing folder counts as false instead of throwing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The line is put together first and written in one call, so that lines from several threads do
// not mix.
void tavrik_log(std::string_view line) {
  std::string s = "[Tavrik] ";
  s.append(line);
  s.push_back('\n');
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// When text itself holds an error, write is not called and that error is logged and returned in
// its place.
std::optional<std::string> write_text_file(const fs::path& path, const json::Result<std::string>& text,
                                           const FileWriter& write, std::string_view what) {
  std::optional<std::string> err = text ? write(path, *text) : std::optional<std::string>(text.error());
  if (err) tavrik_log("could not write " + std::string(what) + " " + path.string() + ": " + *err);
  return err;
}

// Renames the file to a free name beside it and returns that name, or nothing when the rename
// fails.
std::optional<fs::path> set_aside_damaged(const fs::path& path, std::string_view what) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string base = path.string() + ".bad-" + std::to_string(secs.count());
  std::error_code ec;
  fs::path aside = base;
  // Rename would replace an existing file, so taken names are skipped: x.bad-500, then
  // x.bad-500-1, x.bad-500-2. symlink_status does not follow links, so a dangling link counts as
  // taken too.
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
