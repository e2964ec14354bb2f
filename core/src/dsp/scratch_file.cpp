/*
 * Keeps floats in unnamed files, addressed by float index and moved with pread and pwrite, which
 * share no file position between calls. scratch_store gives an open descriptor to a store that
 * closes it; striped_scratch_store opens several such stores and maps one run of floats across
 * them stripe by stripe. Failing to open comes back as a failed Result, while a read or write that
 * fails later throws StoreError.
 */
#include "dsp/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

namespace tavrik::dsp {
namespace {

// Owns fd_; as the file has no name, closing it also gives back its space.
class ScratchFile final : public FloatStore {
 public:
  explicit ScratchFile(int fd) : fd_(fd) {}
  ~ScratchFile() override { ::close(fd_); }

  void write(std::uint64_t at, std::span<const float> values) override {
    if (std::optional<std::string> err = write_at(fd_, reinterpret_cast<const char*>(values.data()),
                                                  values.size_bytes(), at * sizeof(float)))
      throw StoreError(*err);
  }

  // pread may return less than asked, so the loop goes on from the bytes done. With 12 floats
  // written, reading 4 at index 10 gets 8 bytes, then 0 at the file's end, and the last two floats
  // are filled with zero bytes, which is 0.0f.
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

// Stripes of floats taking turns among several stores.
class StripedStore final : public FloatStore {
 public:
  StripedStore(std::vector<std::unique_ptr<FloatStore>> files, std::uint64_t stripe)
      : files_(std::move(files)), stripe_(stripe) {}

  void write(std::uint64_t at, std::span<const float> values) override {
    each_stretch(at, values.size(), [&](FloatStore& f, std::uint64_t local, std::size_t from, std::size_t n) {
      f.write(local, values.subspan(from, n));
    });
  }

  void read(std::uint64_t at, std::span<float> out) const override {
    each_stretch(at, out.size(), [&](FloatStore& f, std::uint64_t local, std::size_t from, std::size_t n) {
      f.read(local, out.subspan(from, n));
    });
  }

 private:
  // Calls each(file, position in it, start in the span, count) for the
  // stretches of [at, at + n) that lie in one stripe.
  template <class Each>
  void each_stretch(std::uint64_t at, std::size_t n, Each&& each) const {
    // With stripes of 4 in 2 files, 5 floats at 6 begin in stripe 1 at offset 2, so 2 floats go to
    // file 1 at 2. The other 3 begin stripe 2, the second stripe of file 0, and go there at 4.
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t pos = at + done, k = pos / stripe_, within = pos % stripe_;
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, stripe_ - within));
      each(*files_[k % files_.size()], (k / files_.size()) * stripe_ + within, done, count);
      done += count;
    }
  }

  std::vector<std::unique_ptr<FloatStore>> files_;
  std::uint64_t stripe_;
};

}  // namespace

json::Result<std::unique_ptr<FloatStore>> striped_scratch_store(const std::filesystem::path& folder, std::size_t files,
                                                                std::uint64_t stripe) {
  using Store = json::Result<std::unique_ptr<FloatStore>>;
  std::vector<std::unique_ptr<FloatStore>> made;
  // At least one file, since a stripe number is taken modulo their count.
  for (std::size_t i = 0; i < std::max<std::size_t>(files, 1); ++i) {
    auto one = scratch_store(folder);
    // On a failure, the stores already made close their files as the list goes.
    if (!one) return Store::failure(one.error());
    made.push_back(std::move(*one));
  }
  return Store(std::unique_ptr<FloatStore>(std::make_unique<StripedStore>(std::move(made), std::max<std::uint64_t>(stripe, 1))));
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A short write goes on at the first byte not yet written; an interrupted one is tried again.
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
    // mkostemp puts the name it chose into the buffer, so that is the name to unlink; the open
    // descriptor keeps the file alive.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Store::failure(errno_text(errno));
    ::unlink(name.c_str());
  }
  return Store(std::unique_ptr<FloatStore>(std::make_unique<ScratchFile>(fd)));
}

}  // namespace tavrik::dsp
