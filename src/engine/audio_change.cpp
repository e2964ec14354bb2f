#include "engine/audio_change.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "engine/engine_state.h"
#include "engine/midi_keys.h"
#include "engine/pads_import.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "host/threads.h"
#include "model/file_io.h"
#include "model/song_id.h"

namespace tavrik {

namespace {

// The audio path of song `id` and what the song saw of it.
struct SeenFile {
  std::string path, sig;
};
std::optional<SeenFile> seen_file(EngineState& engine, const std::string& id) {
  return engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<SeenFile> {
    auto it = lib.find(id);
    if (it == lib.end() || it->second.doc.path.empty()) return std::nullopt;
    return SeenFile{it->second.doc.path, it->second.doc.audioSig};
  });
}

// One move at a time: the watch, the analysis and open_files can meet one song.
std::mutex& moves_lock() {
  static auto* m = new std::mutex();
  return *m;
}

// The keys of `old_id`'s targets go to the same targets of `doc`, so that a
// video host's mapping of them keeps working. Gives the key map as it was.
std::map<std::string, std::string> carry_keys(EngineState& engine, const std::string& old_id, SongDoc& doc) {
  std::map<std::string, std::string> before;
  engine.settings.with([&](Settings& s) {
    before = s.keys;
    const std::string prefix = old_id + "/";
    std::erase_if(s.keys, [&](const auto& kv) { return kv.first.starts_with(prefix); });
    take_over_keys(doc.hash, doc, s.keys);
  });
  return before;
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
  if (old && is_song_id(old_id)) {
    std::error_code ec;
    if (pads_carried) {
      // Its pads are the new song's now, and its analysis is of a file that is gone.
      if (auto file = song_file_path(engine.data_dir, old_id)) std::filesystem::remove(*file, ec);
      std::filesystem::remove(analysis_file_path(engine.data_dir, old_id), ec);
    } else {
      // The new content had pads of its own: the old ones stay on disk, as a removed song's do.
      old->path.clear();
      write_song_doc(engine.data_dir, *old);
    }
  }
  const bool last = engine.settings.with([&](Settings& s) {
    if (s.lastSong != old_id) return false;
    s.lastSong = new_id;
    return true;
  });
  if (last) save_settings(engine);
}

}  // namespace

std::string audio_signature(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  return std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(ns);
}

Result<AudioIdentity> identify_audio(const std::string& path) {
  AudioIdentity out;
  // Taken before the bytes: a change while they are read shows at the next look.
  out.sig = audio_signature(path);
  SongIdHash h;
  if (auto err = read_input_pieces(path, kMaxInputFile, [&](std::span<const std::uint8_t> piece) { h.add(piece); }))
    return Result<AudioIdentity>::failure(*err);
  out.id = h.id();
  return out;
}

void note_audio_signature(EngineState& engine, const std::string& id, const std::string& path, const std::string& sig) {
  if (sig.empty()) return;
  const bool changed = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(id);
    if (it == lib.end() || it->second.doc.path != path || it->second.doc.audioSig == sig) return false;
    it->second.doc.audioSig = sig;
    return true;
  });
  if (changed) persist_song_doc(engine, id);
}

std::optional<std::string> song_at_path(EngineState& engine, const std::string& path, const std::string& id) {
  if (path.empty()) return std::nullopt;
  return engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<std::string> {
    for (const auto& [other, entry] : lib)
      if (other != id && entry.doc.path == path) return other;
    return std::nullopt;
  });
}

std::optional<std::string> move_song_to_audio(EngineState& engine, const std::string& old_id,
                                              const AudioIdentity& now, const std::string& path) {
  std::lock_guard<std::mutex> move(moves_lock());
  std::optional<SongDoc> old = library_doc(engine, old_id);
  if (!old || old->path != path || old_id == now.id) return std::nullopt;

  // A content the library or its files know keeps its own pads, as it does when opened again.
  const bool known = library_doc(engine, now.id).has_value() || load_song_doc_file(engine.data_dir, now.id).has_value();
  std::optional<SongDoc> carried;
  if (!known) {
    SongDoc fresh;
    fresh.hash = now.id;
    fresh.name = old->name;
    fresh.path = path;
    carried = imported_doc(fresh, *old);
    carried->audioSig = now.sig;
    std::map<std::string, std::string> keys_before = carry_keys(engine, old_id, *carried);
    // Written before the old song goes: a failed write leaves everything as it was.
    if (auto err = write_song_doc(engine.data_dir, *carried)) {
      engine.settings.with([&](Settings& s) { s.keys = std::move(keys_before); });
      return err;
    }
    save_settings(engine);
  }
  retire_song(engine, old_id, now.id, !known);
  if (auto err = load_song_and_pads(engine, now.id, old->name, 0.0, nullptr, "", path, carried)) return err;
  note_audio_signature(engine, now.id, path, now.sig);

  tavrik_log("the audio file " + path + " changed since song " + old_id + " was analysed: it is song " + now.id +
             " now, " + (known ? "with the pads it had before" : "with the same pads, analysed anew"));
  if (AppHandle* app = engine.app_handle())
    app->emit("song-status", json::Value(json::Object{{"error", "the audio file changed"},
                                                      {"hash", old_id},
                                                      {"progress", json::Value(0.0)},
                                                      {"replacedBy", now.id},
                                                      {"state", job_state_name(JobState::Error)}}));
  rebuild_schedule(engine);
  push_pads_to_tc(engine);
  engine.mark_changed();
  return std::nullopt;
}

std::string follow_audio_change(EngineState& engine, const std::string& id) {
  std::optional<SeenFile> seen = seen_file(engine, id);
  if (!seen) return id;
  const std::string sig = audio_signature(seen->path);
  if (sig.empty() || sig == seen->sig) return id;
  // A document of an earlier version never noted its file: this look is its first.
  if (seen->sig.empty()) {
    note_audio_signature(engine, id, seen->path, sig);
    return id;
  }
  Result<AudioIdentity> now = identify_audio(seen->path);
  if (!now) return id;  // unreadable now: said when the song is analysed or heard
  if (now->id == id) {
    // Touched, or copied over with the same bytes.
    note_audio_signature(engine, id, seen->path, now->sig);
    return id;
  }
  if (auto err = move_song_to_audio(engine, id, *now, seen->path)) {
    tavrik_log("the audio file " + seen->path + " changed, but its new song could not be stored: " + *err);
    return id;
  }
  return now->id;
}

void start_audio_watch(std::shared_ptr<EngineState> engine) {
  auto watch = [engine = std::move(engine)] {
    // What each changed file looked like at the last look: a file is read
    // again once it stands still, not while it is still being copied.
    std::map<std::string, std::string> changing;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::vector<std::pair<std::string, SeenFile>> files =
          engine->library.with([](std::map<std::string, SongEntry>& lib) {
            std::vector<std::pair<std::string, SeenFile>> out;
            for (const auto& [id, entry] : lib)
              if (!entry.doc.path.empty()) out.push_back({id, SeenFile{entry.doc.path, entry.doc.audioSig}});
            return out;
          });
      std::map<std::string, std::string> still_changing;
      for (const auto& [id, seen] : files) {
        const std::string sig = audio_signature(seen.path);
        if (sig.empty() || sig == seen.sig) continue;
        auto before = changing.find(id);
        if (before != changing.end() && before->second == sig)
          follow_audio_change(*engine, id);
        else
          still_changing.emplace(id, sig);
      }
      changing = std::move(still_changing);
    }
  };
  if (auto err = host::start_thread("tavrik-audio", host::kLongLivedStack, std::move(watch))) {
    tavrik_log("replaced audio files are noticed only when opened again: " + *err);
  }
}

}  // namespace tavrik
