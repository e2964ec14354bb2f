#include "engine/audio_change.h"

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "engine/engine_state.h"
#include "engine/song_library.h"
#include "engine/song_saves.h"
#include "model/file_io.h"
#include "model/song_id.h"

namespace tavrik {

namespace {

// A file modified this recently may still be being written: the watch looks
// every two seconds, and moves a song once two looks agree.
constexpr std::int64_t kSettleNs = 2'000'000'000;

// Whether the file that had `sig` before it was read still has it, and was
// last modified long enough ago to stand still.
bool stood_still(const std::string& path, const std::string& sig) {
  struct stat st {};
  if (audio_signature(path) != sig || ::stat(path.c_str(), &st) != 0) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t age_ns = (static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000LL +
                              (now.tv_nsec - st.st_mtim.tv_nsec);
  return age_ns < 0 || age_ns >= kSettleNs;  // a time ahead of the clock is no write in progress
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
  if (auto err = read_input_pieces(path, kMaxAudioFile, [&](std::span<const std::uint8_t> piece) { h.add(piece); }))
    return Result<AudioIdentity>::failure(*err);
  out.id = h.id();
  out.settled = stood_still(path, out.sig);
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

}  // namespace tavrik
