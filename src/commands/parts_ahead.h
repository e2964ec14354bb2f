#pragma once
// Reading ahead what a song's first part will need (an MP3's packet index),
// for the song the page shows. One read runs at a time, and only the song
// shown last waits behind it, so a burst of song reads starts one task. The
// page reads the song it shows again and again (after each save, each new
// press count) while what was read ahead for it is still kept, so the song
// read ahead last is not read again: a read opens and samples the file, some
// milliseconds of a core each time.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "decode/index_store.h"

namespace tavrik::commands {

// The reads ahead, each named by its song (id and place); they run on the
// task pool, one at a time. Lives as long as the program.
class ReadsAhead {
 public:
  // Runs `job` for `song`, unless it is the song read last or the one under
  // way; while another runs, it waits in place of any song waiting before.
  void ask(std::string song, std::function<void()> job);

 private:
  struct Read {
    std::string song;
    std::function<void()> job;
  };
  // Runs `read`, then each song that came to wait meanwhile, until none waits.
  void run(Read read);

  std::mutex reads_mutex_;
  bool running_ = false;      // a task reads ahead
  std::string reading_;       // the song it reads
  std::optional<Read> next_;  // the song shown last, waiting
  std::string done_;          // the song read ahead last, to its end
};

// Where the packet index of song `id` is kept in the data folder; nothing
// for an id that names no file there.
std::optional<decode::IndexStore> index_store_of(const std::string& id);

void read_parts_ahead(std::string id, std::shared_ptr<const std::vector<std::uint8_t>> audio, std::string path,
                      std::string name, std::string mime);

}  // namespace tavrik::commands
