#include "stem_jobs/stems_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "engine/stems_access.h"
#include "model/song_doc.h"
#include "stems/stems_file.h"

namespace tavrik {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// All of `bytes` at `offset`; the system's text when that fails.
std::optional<std::string> write_at(int fd, const char* bytes, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t put = ::pwrite(fd, bytes + done, len - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno_text(errno);
    done += static_cast<std::size_t>(put);
  }
  return std::nullopt;
}

// Whatever lies at the predictable temporary name (a file a killed write
// left, or a link planted there) is removed, never opened or followed.
int create_fresh(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class ScratchFile final : public stems::FloatStore {
 public:
  explicit ScratchFile(int fd) : fd_(fd) {}
  ~ScratchFile() override { ::close(fd_); }

  void write(std::uint64_t at, std::span<const float> values) override {
    if (std::optional<std::string> err = write_at(fd_, reinterpret_cast<const char*>(values.data()),
                                                  values.size_bytes(), at * sizeof(float)))
      throw stems::StoreError(*err);
  }

  void read(std::uint64_t at, std::span<float> out) const override {
    char* bytes = reinterpret_cast<char*>(out.data());
    std::size_t done = 0;
    while (done < out.size_bytes()) {
      const ssize_t got = ::pread(fd_, bytes + done, out.size_bytes() - done, static_cast<off_t>(at * sizeof(float) + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw stems::StoreError(errno_text(errno));
      if (got == 0) break;  // past what was written: zeros
      done += static_cast<std::size_t>(got);
    }
    std::fill(bytes + done, bytes + out.size_bytes(), '\0');
  }

 private:
  int fd_;
};

}  // namespace

StemsFileOut::~StemsFileOut() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());  // a file cut short is not kept
}

std::optional<std::string> StemsFileOut::open(const std::filesystem::path& data_dir, std::string_view song_id,
                                              std::uint32_t sample_rate, std::span<const std::string_view> names,
                                              std::size_t frames) {
  if (!is_song_id(song_id)) return std::string("bad song id");
  target_ = stems_file_path(data_dir, song_id);
  temp_ = target_;
  temp_ += ".tmp";
  std::error_code ec;
  std::filesystem::create_directories(target_.parent_path(), ec);
  if (ec) return ec.message();
  fd_ = create_fresh(temp_);
  if (fd_ < 0) return errno_text(errno);
  const std::string head = stems::stems_file_head(sample_rate, frames, names);
  data_start_ = head.size();
  frames_ = frames;
  const std::uint64_t size = data_start_ + 2ull * frames * names.size();
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno_text(errno);
  return write_at(fd_, head.data(), head.size(), 0);
}

void StemsFileOut::put(std::size_t stem, std::size_t first, std::span<const float> samples) {
  if (first >= frames_) return;
  std::string bytes;
  stems::encode_stem_samples(samples.first(std::min(samples.size(), frames_ - first)), bytes);
  const std::uint64_t at = data_start_ + 2ull * (stem * frames_ + first);
  if (std::optional<std::string> err = write_at(fd_, bytes.data(), bytes.size(), at)) throw stems::StoreError(*err);
}

std::optional<std::string> StemsFileOut::finish() {
  if (::fsync(fd_) != 0) return errno_text(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno_text(errno);
  ::close(fd_);
  fd_ = -1;
  sync_folder(target_.parent_path());
  return std::nullopt;
}

json::Result<std::unique_ptr<stems::FloatStore>> scratch_store(const std::filesystem::path& folder) {
  using Store = json::Result<std::unique_ptr<stems::FloatStore>>;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Store::failure(ec.message());
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / "scratch-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Store::failure(errno_text(errno));
    ::unlink(name.c_str());
  }
  return Store(std::unique_ptr<stems::FloatStore>(std::make_unique<ScratchFile>(fd)));
}

}  // namespace tavrik
