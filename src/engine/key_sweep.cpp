#include "engine/key_sweep.h"

#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "dsp/parallel.h"
#include "engine/midi_keys.h"
#include "engine/song_library.h"
#include "host/file_write.h"
#include "model/song_doc.h"

namespace tavrik {

namespace {

namespace fs = std::filesystem;

// What the song files hold: the identities of their targets, and the songs
// whose keys all stay because a file of theirs does not read.
struct Held {
  std::set<std::string> identities;
  std::set<std::string> whole_songs;
};

// The identities the store gives the targets of `doc`, once it has named
// their parts as normalisation does.
void add_identities(SongDoc& doc, std::set<std::string>& out) {
  name_doc_parts(doc);
  for (const Pad& pad : doc.pads) {
    for (const Target& t : pad.targets) out.insert(target_identity(doc.hash, pad.id, t.id));
    for (const Swap& swap : pad.swaps)
      for (const Target& t : swap.targets) out.insert(target_identity(doc.hash, pad.id + "/" + swap.id, t.id));
  }
}

// Reads one entry of the songs folder into `held`. A file named after a song
// that is not its document (a damaged one set aside, say) keeps that song's
// keys; a write's temporary file holds nothing: at the start no write of this
// program runs, and one whose process was killed just before may still be
// there, since that process can take a moment to be gone.
void read_entry(const fs::path& entry, Held& held) {
  const std::string name = entry.filename().string();
  if (name.size() < 16 || !is_song_id(name.substr(0, 16)) || is_temporary_name(name)) return;
  std::optional<SongDoc> doc;
  if (is_song_file_name(name)) doc = read_song_doc_json(entry);
  if (!doc) {
    held.whole_songs.insert(name.substr(0, 16));
    return;
  }
  add_identities(*doc, held.identities);
  // A document under another song's name: the name's keys stay too.
  if (doc->hash != name.substr(0, 16)) held.whole_songs.insert(name.substr(0, 16));
}

std::optional<std::vector<fs::path>> song_entries(const fs::path& data_dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  fs::directory_iterator it(data_dir / "songs", ec), end;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return entries;
    return std::nullopt;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

std::size_t sweep_unheld_keys(const fs::path& data_dir, std::map<std::string, std::string>& keys) {
  if (keys.empty()) return 0;
  const std::optional<std::vector<fs::path>> entries = song_entries(data_dir);
  if (!entries) return 0;
  Held held;
  std::mutex held_mutex;
  dsp::parallel_chunks(entries->size(), 16, [&](std::size_t begin, std::size_t end) {
    Held part;
    for (std::size_t i = begin; i < end; ++i) read_entry((*entries)[i], part);
    std::lock_guard<std::mutex> lock(held_mutex);
    held.identities.merge(part.identities);
    held.whole_songs.merge(part.whole_songs);
  });
  return std::erase_if(keys, [&](const auto& entry) {
    const std::string& identity = entry.first;
    if (held.identities.count(identity)) return false;
    return !held.whole_songs.count(identity.substr(0, identity.find('/')));
  });
}

}  // namespace tavrik
