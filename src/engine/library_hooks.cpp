/*
 * Brings the stored songs back into the engine at start and hangs this work on the start-up hooks.
 * The last opened song loads on the calling thread, the rest on a thread of their own that shares
 * them out in chunks. The reload gate opens before the first song and is ended after the last, and
 * each document that reads is reported to it in between.
 */
#include "engine/library_hooks.h"

#include <cstdio>
#include <system_error>

#include "dsp/parallel.h"
#include "engine/analysis_worker.h"
#include "engine/audio_watch.h"
#include "engine/engine_state.h"
#include "engine/reload_gate.h"
#include "engine/schedule.h"
#include "engine/song_library.h"
#include "engine/song_moves.h"
#include "host/threads.h"
#include "model/song_doc.h"

namespace tavrik::lifecycle {

void reload_stored_song(EngineState& engine, const std::filesystem::path& entry) {
  if (!is_song_file_name(entry.filename().string())) return;
  std::optional<SongDoc> doc = read_listed_song_doc(entry);
  if (!doc) return;
  const std::string id = doc->hash;
  std::error_code ec;
  // The error code overload keeps an unreadable path from throwing. finish_cut_move is asked only
  // when the audio exists, and a true answer skips the load.
  if (!doc->path.empty() && std::filesystem::exists(std::filesystem::path(doc->path), ec) && !ec &&
      !finish_cut_move(engine, *doc)) {
    // The song's own file was read just now; any other entry names a song whose file is read then.
    std::optional<SongDoc> own;
    if (song_file_path(engine.data_dir, id) == entry) own = *doc;
    load_song_and_pads(engine, id, doc->name, doc->duration, nullptr, "", doc->path, std::move(own));
    // A file replaced while the program was not running is another song now.
    follow_audio_change(engine, id, FileLook::Settled);
    engine.mark_changed();
  }
  // Outside the condition, so a song whose audio is gone is reported too and nothing waits for it
  // in vain.
  reload_gate().arrived(id);
}

void reload_stored_songs(EngineState& engine, const std::vector<std::filesystem::path>& entries) {
  dsp::parallel_chunks(entries.size(), 8, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) reload_stored_song(engine, entries[i]);
  });
}

void start_stored_songs_reload(const std::shared_ptr<EngineState>& engine,
                               std::vector<std::filesystem::path> entries) {
  reload_gate().begin();
  // The song the page opens first is in before the first command is answered.
  const std::string last = engine->settings.with([](const Settings& s) { return s.lastSong; });
  if (auto own = song_file_path(engine->data_dir, last)) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (*it != *own) continue;
      reload_stored_song(*engine, *it);
      // Taken out so that the background pass does not load it twice; erase invalidates the
      // iterator, hence the break.
      entries.erase(it);
      break;
    }
  }
  // Holds its own reference to the engine, which thus outlives the thread's work.
  auto rest = [engine, entries = std::move(entries)] {
    reload_stored_songs(*engine, entries);
    reload_gate().end();
    forget_left_paths(*engine);
  };
  // Handed over without a move, because the fallback below runs the same closure and needs its
  // entries.
  const std::optional<std::string> error = host::start_thread("tavrik-reload", host::kLongLivedStack, rest);
  if (!error) return;
  std::fprintf(stderr, "[Tavrik] the stored songs load before the page server starts: %s\n", error->c_str());
  rest();
}

void register_library_hooks(Hooks& h) {
  h.start_analysis_worker = [] {
    // With no engine published yet, the hook does nothing.
    if (auto e = published_engine()) {
      start_analysis_worker(e);
      start_audio_watch(e);
    }
  };
  h.reload_songs = [](const std::vector<std::filesystem::path>& entries) {
    if (auto e = published_engine()) start_stored_songs_reload(e, entries);
  };
}

}  // namespace tavrik::lifecycle
