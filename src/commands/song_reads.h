#pragma once
// The song reads that get_song with "parts" answered, kept for get_song_part
// under their stamps: a few, the oldest given up first. Safe from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "model/page_values.h"

namespace tavrik::commands {

using PressLists = std::vector<std::shared_ptr<const std::vector<PressPoint>>>;

// What one get_song with "parts" answered, for its parts: the lists are
// shared and never changed in place.
struct SongRead {
  std::uint64_t stamp = 0;
  std::string id;
  std::shared_ptr<const Analysis> analysis;  // shifted
  PressLists presses;
};

class SongReads {
 public:
  // Keeps the read under a new stamp; answers the stamp.
  std::uint64_t add(SongRead read);
  std::optional<SongRead> find(const std::string& id, std::uint64_t stamp);

 private:
  // A few pages each reading a song or two at once.
  static constexpr std::size_t kKept = 16;
  std::mutex reads_mutex_;
  std::vector<SongRead> reads_;  // oldest first
  std::uint64_t last_stamp_ = 0;
};

// The reads of this process.
SongReads& song_reads();

}  // namespace tavrik::commands
