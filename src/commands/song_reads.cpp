/*
 * Keeps the latest reads in one mutex-guarded list, so that a later call can fetch, by id and
 * stamp together, exactly the read an earlier call stored.
 */
#include "commands/song_reads.h"

#include <utility>

namespace tavrik::commands {

std::uint64_t SongReads::add(SongRead read) {
  std::lock_guard<std::mutex> g(reads_mutex_);
  read.stamp = ++last_stamp_;
  // Makes room before the push: the 17th read drops the first, whose stamp then finds nothing.
  if (reads_.size() >= kKept) reads_.erase(reads_.begin());
  reads_.push_back(std::move(read));
  return last_stamp_;
}

std::optional<SongRead> SongReads::find(const std::string& id, std::uint64_t stamp) {
  std::lock_guard<std::mutex> g(reads_mutex_);
  for (const SongRead& r : reads_)
    if (r.id == id && r.stamp == stamp) return r;
  return std::nullopt;
}

SongReads& song_reads() {
  static SongReads reads;
  return reads;
}

}  // namespace tavrik::commands
