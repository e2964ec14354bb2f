#include "engine/library_hooks.h"

#include <system_error>

#include "dsp/parallel.h"
#include "engine/analysis_worker.h"
#include "engine/engine_state.h"
#include "engine/schedule.h"
#include "engine/song_library.h"
#include "model/song_doc.h"

namespace tavrik::lifecycle {

void reload_stored_song(EngineState& engine, const std::filesystem::path& entry) {
  if (!is_song_file_name(entry.filename().string())) return;
  std::optional<SongDoc> doc = read_listed_song_doc(entry);
  if (!doc || doc->path.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(doc->path), ec) || ec) return;
  // The song's own file was read just now; any other entry names a song whose file is read then.
  std::optional<SongDoc> own;
  if (song_file_path(engine.data_dir, doc->hash) == entry) own = *doc;
  load_song_and_pads(engine, doc->hash, doc->name, doc->duration, nullptr, "", doc->path, std::move(own));
}

void reload_stored_songs(EngineState& engine, const std::vector<std::filesystem::path>& entries) {
  dsp::parallel_chunks(entries.size(), 8, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) reload_stored_song(engine, entries[i]);
  });
}

void register_library_hooks(Hooks& h) {
  h.start_analysis_worker = [] {
    if (auto e = published_engine()) start_analysis_worker(e);
  };
  h.reload_songs = [](const std::vector<std::filesystem::path>& entries) {
    if (auto e = published_engine()) reload_stored_songs(*e, entries);
  };
}

}  // namespace tavrik::lifecycle
