#pragma once
// A song's packet index kept in a file beside its analysis, so that a long
// MP3's first part in a fresh program reads none of the rest of the file.
// The analysis writes it (its decode passes every packet anyway), and so does
// the first part that had to read the index itself. It places a part only
// of the very bytes it was read from (IndexedInput); any other file, or a
// file that does not read whole, is read again and written anew.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decode/packet_index.h"
#include "model/file_io.h"

namespace tavrik::decode {

struct Opened;

// Where a song's index is kept: the song (bytes held in memory are known by
// its id), the file, and how an index read anew is written there.
struct IndexStore {
  std::string song_id;
  std::filesystem::path file;
  FileWriter write;
};

// An index with the input it was read from.
struct KeptPacketIndex {
  std::shared_ptr<const PacketIndex> index;
  IndexedInput input;
};

// "<data>/analyses/<song id>.packets".
std::filesystem::path packet_index_file_path(const std::filesystem::path& data_dir, std::string_view song_id);

// The file's contents, and back: nothing for contents that do not read whole
// (cut short, altered) or that were read from another input than `input`.
std::string packet_index_bytes(const KeptPacketIndex& kept);
std::shared_ptr<const PacketIndex> packet_index_of_bytes(std::string_view bytes, const IndexedInput& input);

// Writes `kept` as the whole file at `path` through `write`; the error text
// when that fails.
std::optional<std::string> write_packet_index_file(const std::filesystem::path& path, const KeptPacketIndex& kept,
                                                   const FileWriter& write);

// The index of the input `o` was opened on, known by `key`: kept in memory,
// else the store's file when it was read from these bytes, else read from the
// demuxer and written to the store's file.
std::shared_ptr<const PacketIndex> song_packet_index(Opened& o, const PacketIndexKey& key, const IndexStore* store);

}  // namespace tavrik::decode
