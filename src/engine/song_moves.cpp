#include "engine/song_moves.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "analysis/analysis.h"
#include "engine/engine_state.h"
#include "engine/midi_keys.h"
#include "engine/pads_import.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "model/file_io.h"

namespace tavrik {

namespace {

std::mutex& moves_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

// Songs that moved to their file's new content with their pads: old id ->
// the id that holds them now. Read and written under the moves hold.
std::map<std::string, std::string>& carried_songs() {
  static auto* moved = new std::map<std::string, std::string>();
  return *moved;
}

void note_carried(const std::string& old_id, const std::string& new_id) {
  std::map<std::string, std::string>& moved = carried_songs();
  moved.erase(new_id);  // a song that is listed again takes its own edits
  for (auto& [from, to] : moved)
    if (to == old_id) to = new_id;
  moved[old_id] = new_id;
}

// What the settings held before a move changed them.
struct SettingsBefore {
  std::map<std::string, std::string> keys;
  std::string last_song;
};

// The keys of `old_id`'s targets go to the same targets of `doc`, so that a
// video host's mapping of them keeps working; the last song goes along.
SettingsBefore carry_keys(EngineState& engine, const std::string& old_id, SongDoc& doc) {
  SettingsBefore before;
  engine.settings.with([&](Settings& s) {
    before = {s.keys, s.lastSong};
    const std::string prefix = old_id + "/";
    std::erase_if(s.keys, [&](const auto& kv) { return kv.first.starts_with(prefix); });
    take_over_keys(doc.hash, doc, s.keys);
    if (s.lastSong == old_id) s.lastSong = doc.hash;
  });
  return before;
}

// The song file and analysis of `id`, once its pads live on in another song.
void drop_song_files(EngineState& engine, const std::string& id) {
  if (!is_song_id(id)) return;
  std::error_code ec;
  if (auto file = song_file_path(engine.data_dir, id)) std::filesystem::remove(*file, ec);
  std::filesystem::remove(analysis_file_path(engine.data_dir, id), ec);
}

// Takes song `old_id` out of the library, as remove_song does, once its
// pads live on under `new_id`.
void retire_song(EngineState& engine, const std::string& old_id, const std::string& new_id, bool pads_carried) {
  std::optional<SongDoc> old = engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<SongDoc> {
    auto it = lib.find(old_id);
    if (it == lib.end()) return std::nullopt;
    SongDoc doc = std::move(it->second.doc);
    lib.erase(it);
    return doc;
  });
  engine.audio_map.with([&](std::map<std::string, std::string>& map) {
    for (auto& [audio, id] : map)
      if (id == old_id) id = new_id;
  });
  engine.preview.with([&](PreviewState& p) {
    if (p.hash == old_id) p.playing = false;
  });
  if (old && pads_carried) {
    // Its pads are the new song's now, and its analysis is of a file that is gone.
    drop_song_files(engine, old_id);
  } else if (old && is_song_id(old_id)) {
    // The new content had pads of its own: the old ones stay on disk, as a removed song's do.
    old->path.clear();
    write_song_doc(engine.data_dir, *old);
  }
  const bool last = engine.settings.with([&](Settings& s) {
    if (s.lastSong != old_id) return false;
    s.lastSong = new_id;
    return true;
  });
  if (last) save_settings(engine);
}

// Whether the file at `path` still holds song `id`, which saw it as `sig`.
bool file_holds(const std::string& path, const std::string& id, const std::string& sig) {
  const std::string now = audio_signature(path);
  if (now.empty()) return false;
  if (now == sig) return true;
  Result<AudioIdentity> there = identify_audio(path);
  return there && there->id == id;
}

// Song `id`, at `from` until now, has its audio in the file at `to` (`sig`):
// stored so, done waiting, and analysed when it has no analysis. The error
// text when it could not be stored; it then stays at `from`.
std::optional<std::string> place_song(EngineState& engine, const std::string& id, const std::string& from,
                                      const std::string& to, const std::string& sig) {
  struct Was {
    bool placed = false, waiting = false, analysed = false;
    std::string sig;
  };
  const Was was = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(id);
    if (it == lib.end() || it->second.doc.path != from) return Was{};
    SongEntry& e = it->second;
    Was w{true, !e.foreign_sig.empty(), e.analysis != nullptr, e.doc.audioSig};
    e.doc.path = to;
    e.doc.audioSig = sig;
    e.foreign_sig.clear();
    return w;
  });
  if (!was.placed) return std::nullopt;
  if (std::optional<std::string> err = persist_song_doc(engine, id); err && from != to) {
    engine.library.with([&](std::map<std::string, SongEntry>& lib) {
      if (auto it = lib.find(id); it != lib.end() && it->second.doc.path == to) {
        it->second.doc.path = from;
        it->second.doc.audioSig = was.sig;
      }
    });
    return err;
  }
  if (from != to) tavrik_log("song " + id + " follows its audio from " + from + " to " + to);
  if (was.waiting && was.analysed) emit_song_status(engine, id, JobState::Ready, 1.0f, "");
  if (!was.analysed) queue_analysis_job(engine, AnalyzeSong{id, false});
  engine.mark_changed();
  return std::nullopt;
}

// Song `id` stays listed while its file at `path` (`sig`) holds the audio of
// the listed song `other`: it keeps its pads, and its file is watched.
void wait_for_own_audio(EngineState& engine, const std::string& id, const std::string& path, const std::string& sig,
                        const SongDoc& other) {
  const bool marked = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(id);
    if (it == lib.end() || it->second.doc.path != path || it->second.foreign_sig == sig) return false;
    it->second.foreign_sig = sig;
    return true;
  });
  if (!marked) return;
  engine.preview.with([&](PreviewState& p) {
    if (p.hash == id) p.playing = false;
  });
  tavrik_log("the audio file " + path + " of song " + id + " holds the audio of song " + other.hash +
             " now: the song keeps its pads and waits for its own audio");
  emit_song_status(engine, id, JobState::Error, 0.0f,
                   "its audio file holds another song's audio now (\u201c" + other.name + "\u201d)");
}

// Song `old`'s file at `path` holds `now`, the audio of a listed song (or of
// one whose stored document will list it: `other`).
std::optional<std::string> meet_listed_song(EngineState& engine, const SongDoc& old, const AudioIdentity& now,
                                            const std::string& path, SongDoc other, bool in_library) {
  if (!in_library) {
    if (auto err = load_song_and_pads(engine, other.hash, other.name, 0.0, nullptr, "", other.path, other)) return err;
    if (std::optional<SongDoc> loaded = library_doc(engine, other.hash)) other = std::move(*loaded);
  }
  const std::string theirs = other.path;
  if (!theirs.empty() && theirs != path && !file_holds(theirs, other.hash, other.audioSig)) {
    // That song's own file lost it: it was moved or renamed here.
    if (auto err = place_song(engine, other.hash, theirs, path, now.sig)) return err;
    // And this song's audio may be where that one was: a swap.
    Result<AudioIdentity> there = identify_audio(theirs);
    if (there && there->id == old.hash) return place_song(engine, old.hash, path, theirs, there->sig);
  }
  wait_for_own_audio(engine, old.hash, path, now.sig, other);
  return std::nullopt;
}

void say_moved(EngineState& engine, const SongDoc& old, const std::string& new_id, const std::string& path,
               bool carried) {
  tavrik_log("the audio file " + path + " changed since song " + old.hash + " was analysed: it is song " + new_id +
             " now, " + (carried ? "with the same pads, analysed anew" : "with the pads it had before"));
  if (AppHandle* app = engine.app_handle())
    app->emit("song-status", json::Value(json::Object{{"error", "the audio file changed"},
                                                      {"hash", old.hash},
                                                      {"name", old.name},
                                                      {"padsCarried", carried},
                                                      {"progress", json::Value(0.0)},
                                                      {"replacedBy", new_id},
                                                      {"state", job_state_name(JobState::Error)}}));
}

}  // namespace

std::unique_lock<std::mutex> hold_song_moves() { return std::unique_lock<std::mutex>(moves_mutex()); }

std::optional<json::Value> refuse_edit_of_moved_song(EngineState& engine, const std::string& id) {
  if (library_doc(engine, id)) return std::nullopt;
  auto it = carried_songs().find(id);
  if (it == carried_songs().end()) return std::nullopt;
  return json::Value(json::Object{{"error", "the audio file changed: this song is song " + it->second + " now"},
                                  {"ok", false},
                                  {"replacedBy", it->second}});
}

std::optional<std::string> move_song_to_audio(EngineState& engine, const std::string& old_id,
                                              const AudioIdentity& now, const std::string& path) {
  std::unique_lock<std::mutex> hold = hold_song_moves();
  std::optional<SongDoc> old = library_doc(engine, old_id);
  if (!old || old->path != path || old_id == now.id) return std::nullopt;

  std::optional<SongDoc> stored = library_doc(engine, now.id);
  const bool in_library = stored.has_value();
  if (!stored) stored = load_song_doc_file(engine.data_dir, now.id);
  if (stored && (in_library || !stored->path.empty()))
    return meet_listed_song(engine, *old, now, path, std::move(*stored), in_library);

  // A removed song's content is that song again, with its own pads, as when it is opened again.
  const bool carried = !stored;
  if (carried) {
    SongDoc fresh;
    fresh.hash = now.id;
    fresh.name = old->name;
    fresh.path = path;
    fresh.file = old->file;  // the performer's pads file stays the song's
    fresh.fileSig = old->fileSig;
    stored = imported_doc(fresh, *old);
    stored->audioSig = now.sig;
    SettingsBefore before = carry_keys(engine, old_id, *stored);
    // The key map is saved before the new song's file is written: killed
    // between the two, the program starts again with the old song holding its
    // keys (the new song's entries go with the sweep); killed after them, it
    // finds the new song holding them (finish_cut_move).
    save_settings(engine);
    if (auto err = write_song_doc(engine.data_dir, *stored)) {
      engine.settings.with([&](Settings& s) {
        s.keys = std::move(before.keys);
        s.lastSong = std::move(before.last_song);
      });
      save_settings(engine);
      return err;
    }
  }
  retire_song(engine, old_id, now.id, carried);
  if (carried) note_carried(old_id, now.id);
  if (auto err = load_song_and_pads(engine, now.id, old->name, 0.0, nullptr, "", path,
                                    carried ? stored : std::nullopt))
    return err;
  note_audio_signature(engine, now.id, path, now.sig);
  say_moved(engine, *old, now.id, path, carried);
  rebuild_schedule(engine);
  push_pads_to_tc(engine);
  engine.mark_changed();
  return std::nullopt;
}

std::optional<std::string> follow_song_to_path(EngineState& engine, const std::string& id, const std::string& path,
                                               const std::string& sig) {
  std::unique_lock<std::mutex> hold = hold_song_moves();
  std::optional<SongDoc> doc = library_doc(engine, id);
  if (!doc || doc->path.empty() || doc->path == path || sig.empty()) return std::nullopt;
  if (file_holds(doc->path, id, doc->audioSig)) return std::nullopt;
  return place_song(engine, id, doc->path, path, sig);
}

void settle_song_audio(EngineState& engine, const std::string& id, const std::string& path, const std::string& sig) {
  place_song(engine, id, path, path, sig);
}

bool finish_cut_move(EngineState& engine, const SongDoc& doc) {
  if (doc.path.empty() || doc.audioSig.empty()) return false;
  const std::string sig = audio_signature(doc.path);
  if (sig.empty() || sig == doc.audioSig) return false;
  Result<AudioIdentity> now = identify_audio(doc.path);
  if (!now || now->id == doc.hash) return false;
  std::optional<std::filesystem::path> file = song_file_path(engine.data_dir, now->id);
  std::optional<SongDoc> moved = file ? read_song_doc_json(*file) : std::nullopt;
  // The new song holds this one's pads with their keys: no other song's targets hold those.
  if (!moved || moved->path != doc.path || moved->pads != doc.pads) return false;
  drop_song_files(engine, doc.hash);
  const bool last = engine.settings.with([&](Settings& s) {
    if (s.lastSong != doc.hash) return false;
    s.lastSong = now->id;
    return true;
  });
  if (last) save_settings(engine);
  tavrik_log("the move of song " + doc.hash + " to song " + now->id + ", the new content of " + doc.path +
             ", was cut short: it is finished now");
  return true;
}

}  // namespace tavrik
