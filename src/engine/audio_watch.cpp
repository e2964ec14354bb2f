#include "engine/audio_watch.h"

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/audio_change.h"
#include "engine/engine_state.h"
#include "engine/song_library.h"
#include "engine/song_moves.h"
#include "host/threads.h"
#include "model/file_io.h"

namespace tavrik {

namespace {

// The audio path of song `id`, what the song saw of it, and what it saw
// there while the file held another song's audio.
struct SeenFile {
  std::string path, sig, foreign_sig;
  // Whether `sig`, taken now, is what the song saw last: nothing to read again.
  bool unchanged(const std::string& now) const { return now == (foreign_sig.empty() ? sig : foreign_sig); }
};
SeenFile seen_of(const SongEntry& entry) { return SeenFile{entry.doc.path, entry.doc.audioSig, entry.foreign_sig}; }

std::optional<SeenFile> seen_file(EngineState& engine, const std::string& id) {
  return engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<SeenFile> {
    auto it = lib.find(id);
    if (it == lib.end() || it->second.doc.path.empty()) return std::nullopt;
    return seen_of(it->second);
  });
}

}  // namespace

std::string follow_audio_change(EngineState& engine, const std::string& id, FileLook look) {
  std::optional<SeenFile> seen = seen_file(engine, id);
  if (!seen) return id;
  const bool waiting = !seen->foreign_sig.empty();
  const std::string sig = audio_signature(seen->path);
  // Gone: said when the song is analysed or heard.
  if (sig.empty()) return waiting ? "" : id;
  if (seen->unchanged(sig)) return waiting ? "" : id;
  // A document of an earlier version never noted its file: this look is its first.
  if (seen->sig.empty()) {
    note_audio_signature(engine, id, seen->path, sig);
    return id;
  }
  Result<AudioIdentity> now = identify_audio(seen->path);
  if (!now) return waiting ? "" : id;  // unreadable now: said when the song is analysed or heard
  if (now->id == id) {
    // Touched, copied over with the same bytes, or back after another song's.
    settle_song_audio(engine, id, seen->path, now->sig);
    return id;
  }
  if (look == FileLook::MaybeChanging && !now->settled) return "";
  if (auto err = move_song_to_audio(engine, id, *now, seen->path)) {
    tavrik_log("the audio file " + seen->path + " changed, but its new song could not be stored: " + *err);
    return id;
  }
  // Still listed: it waits for its own audio, or followed it to another path.
  if (std::optional<SeenFile> after = seen_file(engine, id)) return after->foreign_sig.empty() ? id : "";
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
              if (!entry.doc.path.empty()) out.push_back({id, seen_of(entry)});
            return out;
          });
      std::map<std::string, std::string> still_changing;
      for (const auto& [id, seen] : files) {
        const std::string sig = audio_signature(seen.path);
        if (sig.empty() || seen.unchanged(sig)) continue;
        auto before = changing.find(id);
        if (before != changing.end() && before->second == sig)
          follow_audio_change(*engine, id, FileLook::Settled);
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
