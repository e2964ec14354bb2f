#include "engine/library_hooks.h"

#include <system_error>

#include "engine/analysis_worker.h"
#include "engine/engine_state.h"
#include "engine/schedule.h"
#include "engine/song_library.h"
#include "model/song_doc.h"

namespace tavrik::lifecycle {

void reload_stored_song(EngineState& engine, const std::filesystem::path& entry) {
  std::optional<SongDoc> doc = read_listed_song_doc(entry);
  if (!doc || doc->path.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(doc->path), ec) || ec) return;
  load_song_and_pads(engine, doc->hash, doc->name, doc->duration, nullptr, "", doc->path);
}

void register_library_hooks(Hooks& h) {
  h.start_analysis_worker = [] {
    if (auto e = published_engine()) start_analysis_worker(e);
  };
  h.reload_song = [](const std::filesystem::path& entry) {
    if (auto e = published_engine()) reload_stored_song(*e, entry);
  };
}

}  // namespace tavrik::lifecycle
