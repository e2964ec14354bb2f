/*
 * Replaces a file so that a reader of its path finds either the old content or the whole new one.
 * The bytes go to a temporary file in the target's folder, are flushed, and take the target's name
 * by rename; a flush of the folder follows. One process-wide lock covers an atomic write from
 * folder creation to the last retry, so such writes run one at a time. Errors come back as text,
 * and an empty optional means success.
 */
#include "engine/file_write.h"

#include <fcntl.h>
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
  // Never deleted, so a write made while statics are being destroyed still finds a live mutex.
  static auto* l = new FileWriteLock();
  return *l;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes all of `bytes` to `fd`; gives the error text or nothing.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // One call may take only part of the buffer, so the loop goes on from the first unwritten
    // byte.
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

// Creates or truncates `path`, writes all of `bytes` and flushes them to the disk.
std::optional<std::string> write_synced(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_text(errno);
  std::optional<std::string> err = write_all(fd, bytes);
  // The flush must precede the rename, or a crash could leave the target's name on content that
  // never reached the disk.
  if (!err && ::fsync(fd) != 0) err = errno_text(errno);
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

// "song.json" with pid 12 and counter 3 gives "song.tmp12-3"; a leading dot is no extension, so
// ".conf" gives ".conf.tmp12-3". Staying in the target's folder lets the rename replace it in one
// step.
fs::path temp_path_for(const fs::path& target, std::uint32_t pid, std::uint64_t counter) {
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string temp = stem + ".tmp" + std::to_string(pid) + "-" + std::to_string(counter);
  return target.parent_path() / temp;
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  FileWriteLock& lock = file_write_lock();
  std::lock_guard<std::mutex> guard(lock.mutex);

  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return ec.message();
  }

  // Taken under the lock, so no two writes of this process share a temporary name.
  std::uint64_t n = lock.counter++;
  fs::path temp = temp_path_for(path, static_cast<std::uint32_t>(::getpid()), n);

  if (std::optional<std::string> err = write_synced(temp, bytes)) return err;

  std::string last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::rename(temp.c_str(), path.c_str()) == 0) {
      sync_folder(parent);
      return std::nullopt;
    }
    // Read before the sleep, which may overwrite errno.
    last = errno_text(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ::unlink(temp.c_str());
  // Reached after five failed renames and about 150 ms of pauses, with the text of the last
  // failure.
  return last;
}

FileWriter atomic_file_writer() {
  return [](const fs::path& path, std::string_view bytes) { return write_file_atomic(path, bytes); };
}

}  // namespace tavrik
