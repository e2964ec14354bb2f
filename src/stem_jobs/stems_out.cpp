/*
 * Lays a song's stems out in a temporary file. open() fixes the layout and the full length, put()
 * places each run of samples at a computed offset, and finish() moves the result to its final
 * name. While fd_ is open the temporary file belongs to the object, so destruction after a failure
 * deletes it.
 */
#include "stem_jobs/stems_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "dsp/scratch_file.h"
#include "engine/stems_access.h"
#include "model/song_doc.h"
#include "stems/stems_file.h"

namespace tavrik {
namespace {

using dsp::errno_text;
using dsp::write_at;

// Whatever lies at the predictable temporary name (a file a killed write
// left, or a link planted there) is removed, never opened or followed.
int create_fresh(const std::filesystem::path& path) {
  // O_EXCL refuses a name already taken, even by a link, so the name is unlinked and tried again;
  // ENOENT only means it vanished meanwhile.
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
  // Also keeps frames_ - first below from wrapping around.
  if (first >= frames_) return;
  std::string bytes;
  stems::encode_stem_samples(samples.first(std::min(samples.size(), frames_ - first)), bytes);
  // Stems lie one after another, two bytes a sample: with 100 frames, sample 10 of stem 1 starts
  // 220 bytes past the header.
  const std::uint64_t at = data_start_ + 2ull * (stem * frames_ + first);
  if (std::optional<std::string> err = write_at(fd_, bytes.data(), bytes.size(), at)) throw stems::StoreError(*err);
}

std::optional<std::string> StemsFileOut::finish() {
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd_) != 0) return errno_text(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno_text(errno);
  ::close(fd_);
  fd_ = -1;
  sync_folder(target_.parent_path());
  return std::nullopt;
}

}  // namespace tavrik
