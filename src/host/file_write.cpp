#include "host/file_write.h"

#include "text/digits.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrik {

namespace fs = std::filesystem;

namespace {

struct FileWriteLock {
  std::mutex mutex;
  std::uint64_t counter = 0;  // the next temporary-name number
};

FileWriteLock& file_write_lock() {
  static auto* l = new FileWriteLock();
  return *l;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes all of `bytes` to `fd`; gives the error text or nothing.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text(errno);
    if (n == 0) return std::string("failed to write whole buffer");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void close_fd(int fd) {
  // On Linux the descriptor is released even when close reports EINTR.
  ::close(fd);
}

// Makes a finished rename durable; a failure changes nothing for the caller.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A file without a name in `folder`, or -1 where the file system has none.
int open_unnamed(const fs::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Gives the unnamed file `fd` the name `temp`, in place of a file left there.
std::optional<std::string> name_unnamed(int fd, const fs::path& temp) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return std::nullopt;
    if (errno != EEXIST) break;
    ::unlink(temp.c_str());
  }
  return errno_text(errno);
}

std::string stem_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// The process id in a temporary name "<stem>.tmp<pid>-<n>", or 0.
pid_t temp_owner(const std::string& name, std::string* stem) {
  std::size_t at = name.rfind(".tmp");
  if (at == std::string::npos) return 0;
  std::string_view rest = std::string_view(name).substr(at + 4);
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1)) ||
      dash > 9)
    return 0;
  *stem = name.substr(0, at);
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

bool process_gone(pid_t pid) { return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH); }

// A new file at `path`. The name is predictable, so whatever already lies
// there (a file left by a killed write, or a link planted to make the write
// land elsewhere) is removed, never opened or followed.
int create_fresh(const fs::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Creates `path` anew, writes all of `bytes` and flushes them to the disk.
// A refused write takes its file away again: on a full disk every retry
// would otherwise leave one more.
std::optional<std::string> write_synced(const fs::path& path, std::string_view bytes) {
  int fd = create_fresh(path);
  if (fd < 0) return errno_text(errno);
  std::optional<std::string> err = write_all(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno_text(errno);
  close_fd(fd);
  if (err) ::unlink(path.c_str());
  return err;
}

// write_synced through a file without a name, which gets the name `temp` once
// flushed. `*unnamed` is false where the file system has no such files.
std::optional<std::string> write_synced_unnamed(const fs::path& folder, const fs::path& temp, std::string_view bytes,
                                                bool* unnamed) {
  int fd = open_unnamed(folder);
  *unnamed = fd >= 0;
  if (fd < 0) return std::nullopt;
  std::optional<std::string> err = write_all(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno_text(errno);
  if (!err) err = name_unnamed(fd, temp);
  close_fd(fd);
  return err;
}

}  // namespace

std::optional<std::string> write_through_temp(const fs::path& temp, const fs::path& target, std::string_view bytes) {
  if (std::optional<std::string> err = write_synced(temp, bytes)) return err;
  if (::rename(temp.c_str(), target.c_str()) != 0) return errno_text(errno);
  sync_folder(target.parent_path());
  return std::nullopt;
}

void remove_stale_temporaries(const fs::path& folder, const fs::path& target) {
  const std::string only = target.empty() ? std::string() : stem_of(target.filename().string());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string stem;
    pid_t pid = temp_owner(name, &stem);
    if (pid <= 0 || (!target.empty() && stem != only) || !process_gone(pid)) continue;
    std::error_code rm;
    if (it->is_regular_file(rm) && fs::remove(it->path(), rm))
      tavrik_log("removed the temporary file " + it->path().string() + " of an interrupted write");
  }
}

bool is_temporary_name(const std::string& name) {
  std::string stem;
  return temp_owner(name, &stem) > 0;
}

fs::path temp_path_for(const fs::path& target, std::uint32_t pid, std::uint64_t counter) {
  std::string temp = stem_of(target.filename().string()) + ".tmp" + std::to_string(pid) + "-" + std::to_string(counter);
  return target.parent_path() / temp;
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view bytes, TempFile kind) {
  if (holds_nul(path.native())) return std::string(kNulInPath);
  FileWriteLock& lock = file_write_lock();
  std::lock_guard<std::mutex> guard(lock.mutex);

  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return ec.message();
  }

  if (kind == TempFile::Unnamed) remove_stale_temporaries(parent.empty() ? fs::path(".") : parent, path);
  std::uint64_t n = lock.counter++;
  fs::path temp = temp_path_for(path, static_cast<std::uint32_t>(::getpid()), n);

  bool unnamed = false;
  if (kind == TempFile::Unnamed) {
    if (std::optional<std::string> err = write_synced_unnamed(parent, temp, bytes, &unnamed)) return err;
  }
  if (!unnamed) {
    if (std::optional<std::string> err = write_synced(temp, bytes)) return err;
  }

  std::string last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::rename(temp.c_str(), path.c_str()) == 0) {
      sync_folder(parent);
      return std::nullopt;
    }
    last = errno_text(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ::unlink(temp.c_str());
  return last;
}

FileWriter atomic_file_writer() {
  return [](const fs::path& path, std::string_view bytes) { return write_file_atomic(path, bytes); };
}

}  // namespace tavrik
