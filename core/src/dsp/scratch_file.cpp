#include "dsp/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

namespace tavrik::dsp {
namespace {

class ScratchFile final : public FloatStore {
 public:
  explicit ScratchFile(int fd) : fd_(fd) {}
  ~ScratchFile() override { ::close(fd_); }

  void write(std::uint64_t at, std::span<const float> values) override {
    if (std::optional<std::string> err = write_at(fd_, reinterpret_cast<const char*>(values.data()),
                                                  values.size_bytes(), at * sizeof(float)))
      throw StoreError(*err);
  }

  void read(std::uint64_t at, std::span<float> out) const override {
    char* bytes = reinterpret_cast<char*>(out.data());
    std::size_t done = 0;
    while (done < out.size_bytes()) {
      const ssize_t got = ::pread(fd_, bytes + done, out.size_bytes() - done, static_cast<off_t>(at * sizeof(float) + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw StoreError(errno_text(errno));
      if (got == 0) break;  // past what was written: zeros
      done += static_cast<std::size_t>(got);
    }
    std::fill(bytes + done, bytes + out.size_bytes(), '\0');
  }

 private:
  int fd_;
};

}  // namespace

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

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

json::Result<std::unique_ptr<FloatStore>> scratch_store(const std::filesystem::path& folder) {
  using Store = json::Result<std::unique_ptr<FloatStore>>;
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
  return Store(std::unique_ptr<FloatStore>(std::make_unique<ScratchFile>(fd)));
}

}  // namespace tavrik::dsp
