#include "stem_jobs/stems_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "engine/stems_access.h"
#include "host/file_write.h"
#include "model/song_doc.h"

namespace tavrik {
namespace {

using Block = json::Result<std::string>;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One read of at most `n` bytes from the start: the header block.
json::Result<std::string> read_head(int fd, std::size_t n) {
  std::string head(n, '\0');
  ssize_t got;
  do got = ::pread(fd, head.data(), n, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return json::Result<std::string>::failure(errno_text(errno));
  head.resize(static_cast<std::size_t>(got));
  return head;
}

// Appends exactly `len` bytes from `offset`; a file that ends early is an error.
std::optional<std::string> read_range(int fd, std::uint64_t offset, std::uint64_t len, std::string& out) {
  const std::size_t base = out.size();
  out.resize(base + len);
  std::uint64_t done = 0;
  while (done < len) {
    ssize_t got = ::pread(fd, out.data() + base + done, len - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_text(errno);
    if (got == 0) return std::string("failed to fill whole buffer");
    done += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

// Only the modification time moves; a failure is of no consequence.
void touch_file(int fd) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(fd, times);
}

// The song's stems file opened and its header read. Anything but a regular
// file is "not split yet" without waiting: opening a FIFO for reading would
// block until a writer came.
json::Result<stems::StemsHeader> open_stems(const std::filesystem::path& data_dir, std::string_view song_id, Fd& f) {
  using Header = json::Result<stems::StemsHeader>;
  // The id names a file: anything but a song id cannot have stems.
  if (!is_song_id(song_id)) return Header::failure("not split yet");
  f.fd = ::open(stems_file_path(data_dir, song_id).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Header::failure("not split yet");
  json::Result<std::string> head = read_head(f.fd, stems::kHeadBytes);
  if (!head) return Header::failure(head.error());
  std::optional<stems::StemsHeader> header = stems::read_stems_file(*head, static_cast<std::uint64_t>(st.st_size));
  if (!header) return Header::failure("bad stems file");
  return std::move(*header);
}

std::filesystem::path stems_temp_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".tmp";
  return temp;
}

}  // namespace

std::optional<std::string> store_stems_file(const std::filesystem::path& data_dir, std::string_view song_id,
                                            std::string_view image) {
  if (!is_song_id(song_id)) return std::string("bad song id");
  const std::filesystem::path target = stems_file_path(data_dir, song_id);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return ec.message();
  const std::filesystem::path temp = stems_temp_path(target);
  std::optional<std::string> err = write_through_temp(temp, target, image);
  // A stems file is large: one cut short by a full disk is not kept.
  if (err) std::filesystem::remove(temp, ec);
  return err;
}

void remove_stale_stems_temporaries(const std::filesystem::path& data_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_dir / "stems", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 8 || !name.ends_with(".stm.tmp")) continue;
    std::error_code rm;
    if (std::filesystem::remove(it->path(), rm))
      tavrik_log("removed the temporary file " + it->path().string() + " of an interrupted write");
  }
}

bool stems_file_reads(const std::filesystem::path& data_dir, std::string_view song_id) {
  Fd f;
  return open_stems(data_dir, song_id, f).ok();
}

Block read_stem_audio(const std::filesystem::path& data_dir, std::string_view song_id, std::string_view name) {
  return read_stem_audio_part(data_dir, song_id, name, 0, std::numeric_limits<std::uint64_t>::max());
}

Block read_stem_audio_part(const std::filesystem::path& data_dir, std::string_view song_id, std::string_view name,
                           std::uint64_t first, std::uint64_t count) {
  Fd f;
  json::Result<stems::StemsHeader> header = open_stems(data_dir, song_id, f);
  if (!header) return Block::failure(header.error());
  const stems::StemEntry* entry = nullptr;
  for (const stems::StemEntry& e : header->stems)
    if (e.name == name) {
      entry = &e;
      break;
    }
  if (!entry) return Block::failure("no track " + std::string(name));
  // A part never reads past its stem's bytes, into the next stem.
  const std::uint64_t whole = std::min<std::uint64_t>(header->frames, (entry->end - entry->start) / 2);
  const std::uint64_t from = std::min(first, whole);
  const std::uint64_t n = std::min(count, whole - from);
  const bool all = first == 0 && count >= header->frames;
  const std::uint64_t bytes = all ? entry->end - entry->start : 2 * n;
  stems::StemsHeader part = *header;
  if (!all) part.frames = static_cast<std::uint32_t>(n);
  std::string block = stems::stem_audio_block(part, {});
  if (std::optional<std::string> err = read_range(f.fd, entry->start + 2 * from, bytes, block))
    return Block::failure(*err);
  touch_file(f.fd);
  return block;
}

json::Result<stems::StemSamples> read_stem_samples(const std::filesystem::path& data_dir, std::string_view song_id,
                                                   std::string_view name) {
  Block block = read_stem_audio(data_dir, song_id, name);
  if (!block) return json::Result<stems::StemSamples>::failure(block.error());
  return stems::stem_samples_of_block(*block);
}

}  // namespace tavrik
