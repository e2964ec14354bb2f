#include "engine/song_moves.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "decode/index_store.h"
#include "engine/engine_state.h"
#include "engine/midi_keys.h"
#include "engine/pads_import.h"
#include "engine/reload_gate.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "engine/song_saves.h"
#include "host/file_write.h"
#include "json/de.h"
#include "json/write.h"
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

// Paths that songs moved away from, where a song that waits for its own
// audio may find it: after a rotation of three files, the last song to be
// looked at has its bytes at a path that no listed song names any more. They
// are stored before the song file of each move is written, so that a start
// after a kill between the two writes of a swap still knows where the first
// song came from; forgotten once no song waits. Under the moves hold.
struct LeftPaths {
  std::optional<std::filesystem::path> data_dir;  // whose file they were read from
  std::vector<std::string> paths;                  // oldest first
};
LeftPaths& left_paths_store() {
  static auto* left = new LeftPaths();
  return *left;
}

// Each is read whole whenever a song moves while another waits; a wait that
// outlasts this many moves is rare, and keeps the newest.
constexpr std::size_t kMaxLeftPaths = 16;

std::filesystem::path left_paths_file(const EngineState& engine) { return engine.data_dir / "left-paths.json"; }

const std::vector<std::string>& left_paths(EngineState& engine) {
  LeftPaths& left = left_paths_store();
  if (left.data_dir == engine.data_dir) return left.paths;
  left.data_dir = engine.data_dir;
  left.paths.clear();
  std::optional<std::string> text = read_whole_file(left_paths_file(engine));
  json::Result<json::Value> v = text ? json::parse(*text) : json::Result<json::Value>::failure("");
  if (v && v->is_array())
    for (const json::Value& path : v->as_array())
      if (path.is_string()) left.paths.push_back(path.as_string());
  return left.paths;
}

void store_left_paths(EngineState& engine) {
  const std::vector<std::string>& paths = left_paths_store().paths;
  std::error_code ec;
  if (paths.empty()) {
    std::filesystem::remove(left_paths_file(engine), ec);
    return;
  }
  json::Array list(paths.begin(), paths.end());
  if (auto err = write_file_atomic(left_paths_file(engine), json::to_text(json::Value(std::move(list)))))
    tavrik_log("the paths songs moved away from are kept until the program ends only: " + *err);
}

void note_left_path(EngineState& engine, const std::string& path) {
  left_paths(engine);
  std::vector<std::string>& paths = left_paths_store().paths;
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
  paths.push_back(path);
  if (paths.size() > kMaxLeftPaths) paths.erase(paths.begin());
  store_left_paths(engine);
}

// Songs that come in at start may still wait for their audio at these paths.
void forget_left_paths_once_none_waits(EngineState& engine) {
  if (left_paths(engine).empty() || reload_gate().running()) return;
  const bool waits = engine.library.with([](const std::map<std::string, SongEntry>& lib) {
    return std::any_of(lib.begin(), lib.end(), [](const auto& kv) { return !kv.second.foreign_sig.empty(); });
  });
  if (waits) return;
  left_paths_store().paths.clear();
  store_left_paths(engine);
}

// What files held, read before the moves hold is taken: a file can take
// seconds to read, and every edit of a song waits for the hold. Under the
// hold a reading counts only while the file's signature is the one it had.
class FileReads {
 public:
  void note(const std::string& path, const AudioIdentity& id) { read_[path] = id; }
  // Reads those of `paths` not read yet, or changed since.
  void read(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      if (fresh(path)) continue;
      Result<AudioIdentity> got = identify_audio(path);
      read_[path] = got ? *got : AudioIdentity{"", audio_signature(path), false};
    }
  }
  bool fresh(const std::vector<std::string>& paths) const {
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return fresh(p); });
  }
  // What the file at `path` holds, when it was read as it is now.
  std::optional<AudioIdentity> held(const std::string& path) const {
    auto it = read_.find(path);
    if (it == read_.end() || it->second.id.empty() || !fresh(path)) return std::nullopt;
    return it->second;
  }

 private:
  bool fresh(const std::string& path) const {
    auto it = read_.find(path);
    return it != read_.end() && it->second.sig == audio_signature(path);
  }
  std::map<std::string, AudioIdentity> read_;  // an empty id: the file did not read
};

// A move reads its files again when one changed between the reading and the
// hold; after this many readings it goes on with what is known, and a file
// not read as it is now moves nothing.
constexpr int kReadRounds = 3;

// Lets go of the hold to read `needed` when one of them is not read as it
// is now, before round kReadRounds: true when the move starts again.
bool read_outside_hold(std::unique_lock<std::mutex>& hold, FileReads& reads, const std::vector<std::string>& needed,
                       int round) {
  if (round >= kReadRounds || reads.fresh(needed)) return false;
  hold.unlock();
  reads.read(needed);
  return true;
}

// What a move of songs between paths reads: the file at `theirs`, when it
// changed since a song saw it as `sig`, and the paths moves left.
std::vector<std::string> files_to_read(EngineState& engine, const std::string& theirs, const std::string& sig) {
  std::vector<std::string> out = left_paths(engine);
  const std::string now = audio_signature(theirs);
  if (!now.empty() && now != sig) out.push_back(theirs);
  return out;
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
  std::filesystem::remove(decode::packet_index_file_path(engine.data_dir, id), ec);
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
// Not read as it is now, it is taken to: nothing moves on a guess.
bool file_holds(const std::string& path, const std::string& id, const std::string& sig, const FileReads& reads) {
  const std::string now = audio_signature(path);
  if (now.empty()) return false;
  if (now == sig) return true;
  std::optional<AudioIdentity> there = reads.held(path);
  return !there || there->id == id;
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
  if (from != to) note_left_path(engine, from);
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

// Songs that wait for their own audio and find it at a path a move left go there.
void follow_waiting_songs(EngineState& engine, const FileReads& reads) {
  const std::vector<std::string> left = left_paths(engine);  // a move below adds to them
  for (const std::string& path : left) {
    std::optional<AudioIdentity> there = reads.held(path);
    if (!there) continue;
    const std::string from = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
      auto it = lib.find(there->id);
      return it == lib.end() || it->second.foreign_sig.empty() ? std::string() : it->second.doc.path;
    });
    if (from.empty() || from == path) continue;
    if (auto err = place_song(engine, there->id, from, path, there->sig))
      tavrik_log("song " + there->id + " found its audio at " + path + ", but could not be stored there: " + *err);
  }
}

// A path a move left where song `id`'s audio is now, with its signature.
std::optional<std::pair<std::string, std::string>> left_path_holding(EngineState& engine, const std::string& id,
                                                                     const FileReads& reads) {
  for (const std::string& path : left_paths(engine))
    if (std::optional<AudioIdentity> there = reads.held(path); there && there->id == id)
      return std::pair(path, there->sig);
  return std::nullopt;
}

// Song `old`'s file at `path` holds `now`, the audio of a listed song (or of
// one whose stored document will list it: `other`). The files read are in `reads`.
std::optional<std::string> meet_listed_song(EngineState& engine, const SongDoc& old, const AudioIdentity& now,
                                            const std::string& path, SongDoc other, bool in_library,
                                            const FileReads& reads) {
  if (!in_library) {
    if (auto err = load_song_and_pads(engine, other.hash, other.name, 0.0, nullptr, "", other.path, other)) return err;
    if (std::optional<SongDoc> loaded = library_doc(engine, other.hash)) other = std::move(*loaded);
  }
  const std::string theirs = other.path;
  if (!theirs.empty() && theirs != path && !file_holds(theirs, other.hash, other.audioSig, reads)) {
    // That song's own file lost it: it was moved or renamed here.
    if (auto err = place_song(engine, other.hash, theirs, path, now.sig)) return err;
  }
  // This song's audio may be where a move left: the other song's path, in a swap.
  if (std::optional<std::pair<std::string, std::string>> there = left_path_holding(engine, old.hash, reads)) {
    if (auto err = place_song(engine, old.hash, path, there->first, there->second)) return err;
  } else {
    wait_for_own_audio(engine, old.hash, path, now.sig, other);
  }
  follow_waiting_songs(engine, reads);
  forget_left_paths_once_none_waits(engine);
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

// Song `old` becomes `now`, the content no listed song knows that its file
// at `path` holds: with its pads and keys, or, for a removed song's content
// (`stored`), with that song's own pads. The caller holds the moves hold.
std::optional<std::string> become_new_content(EngineState& engine, const SongDoc& old, const AudioIdentity& now,
                                              const std::string& path, std::optional<SongDoc> stored) {
  const std::string& old_id = old.hash;
  // A removed song's content is that song again, with its own pads, as when it is opened again.
  const bool carried = !stored;
  if (carried) {
    SongDoc fresh;
    fresh.hash = now.id;
    fresh.name = old.name;
    fresh.path = path;
    fresh.file = old.file;  // the performer's pads file stays the song's
    fresh.fileSig = old.fileSig;
    stored = imported_doc(fresh, old);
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
  if (auto err = load_song_and_pads(engine, now.id, old.name, 0.0, nullptr, "", path,
                                    carried ? stored : std::nullopt))
    return err;
  note_audio_signature(engine, now.id, path, now.sig);
  say_moved(engine, old, now.id, path, carried);
  rebuild_schedule(engine);
  push_pads_to_tc(engine);
  engine.mark_changed();
  return std::nullopt;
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
  FileReads reads;
  reads.note(path, now);
  for (int round = 1;; ++round) {
    std::unique_lock<std::mutex> hold = hold_song_moves();
    std::optional<SongDoc> old = library_doc(engine, old_id);
    if (!old || old->path != path || old_id == now.id) return std::nullopt;
    std::optional<SongDoc> stored = library_doc(engine, now.id);
    const bool in_library = stored.has_value();
    if (!stored) stored = load_song_doc_file(engine.data_dir, now.id);
    if (!stored || (!in_library && stored->path.empty()))
      return become_new_content(engine, *old, now, path, std::move(stored));
    if (read_outside_hold(hold, reads, files_to_read(engine, stored->path, stored->audioSig), round)) continue;
    return meet_listed_song(engine, *old, now, path, std::move(*stored), in_library, reads);
  }
}

std::optional<std::string> follow_song_to_path(EngineState& engine, const std::string& id, const std::string& path,
                                               const std::string& sig) {
  FileReads reads;
  reads.note(path, AudioIdentity{id, sig});
  for (int round = 1;; ++round) {
    std::unique_lock<std::mutex> hold = hold_song_moves();
    std::optional<SongDoc> doc = library_doc(engine, id);
    if (!doc || doc->path.empty() || doc->path == path || sig.empty()) return std::nullopt;
    if (read_outside_hold(hold, reads, files_to_read(engine, doc->path, doc->audioSig), round)) continue;
    if (file_holds(doc->path, id, doc->audioSig, reads)) return std::nullopt;
    if (auto err = place_song(engine, id, doc->path, path, sig)) return err;
    follow_waiting_songs(engine, reads);
    forget_left_paths_once_none_waits(engine);
    return std::nullopt;
  }
}

void forget_left_paths(EngineState& engine) {
  std::unique_lock<std::mutex> hold = hold_song_moves();
  forget_left_paths_once_none_waits(engine);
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
