#pragma once
// Reading ahead what a song's first part will need (an MP3's packet index),
// for the song the page shows. One read runs at a time, and only the song
// shown last waits behind it, so a burst of song reads starts one task.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrik::commands {

void read_parts_ahead(std::shared_ptr<const std::vector<std::uint8_t>> audio, std::string path, std::string name,
                      std::string mime);

}  // namespace tavrik::commands
