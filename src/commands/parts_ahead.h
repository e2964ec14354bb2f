#pragma once
// Reading ahead what a song's first part will need (an MP3's packet index),
// for the song the page shows. One read runs at a time, and only the song
// shown last waits behind it, so a burst of song reads starts one task.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/index_store.h"

namespace tavrik::commands {

// Where the packet index of song `id` is kept in the data folder; nothing
// for an id that names no file there.
std::optional<decode::IndexStore> index_store_of(const std::string& id);

void read_parts_ahead(std::string id, std::shared_ptr<const std::vector<std::uint8_t>> audio, std::string path,
                      std::string name, std::string mime);

}  // namespace tavrik::commands
