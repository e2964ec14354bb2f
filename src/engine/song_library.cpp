#include "engine/song_library.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "analysis/analysis.h"
#include "engine/engine_state.h"
#include "engine/midi_keys.h"
#include "engine/presets.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_saves.h"
#include "host/file_write.h"
#include "model/file_io.h"
#include "rules/rules.h"

namespace tavrik {

namespace {

// The cached analysis of song `id` when it reads and suits `beats_per_bar`.
std::shared_ptr<const Analysis> read_valid_cache(const std::filesystem::path& data_dir, const std::string& id,
                                                 std::uint8_t beats_per_bar) {
  if (!is_song_id(id)) return nullptr;
  auto bytes = read_whole_file(analysis_file_path(data_dir, id));
  if (!bytes) return nullptr;
  auto a = read_cached_analysis(*bytes, beats_per_bar);
  if (!a) return nullptr;
  return std::make_shared<const Analysis>(std::move(*a));
}

void name_targets(std::vector<Target>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i].id.empty()) targets[i].id = "t" + std::to_string(i + 1);
}

}  // namespace

namespace {

enum class Completion { None, Done, PathAdded };

// Completes the entry already registered under `id`: None when there is none,
// PathAdded when it takes `path` as its audio file.
Completion complete_entry(std::map<std::string, SongEntry>& lib, const std::string& id,
                          std::shared_ptr<const std::vector<std::uint8_t>>& audio, const std::string& path) {
  auto it = lib.find(id);
  if (it == lib.end()) return Completion::None;
  SongEntry& e = it->second;
  if (!e.audio && audio) e.audio = std::move(audio);
  if (path.empty() || !e.doc.path.empty()) return Completion::Done;
  e.doc.path = path;
  return Completion::PathAdded;
}

// A path that an entry took is stored in its file, or else given back: a song
// that has a path in memory only would be gone at the next start.
std::optional<std::string> store_added_path(EngineState& engine, const std::string& id, const std::string& path,
                                            Completion completion) {
  if (completion != Completion::PathAdded) return std::nullopt;
  std::optional<std::string> error = persist_song_doc(engine, id);
  if (!error) return std::nullopt;
  engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    if (auto it = lib.find(id); it != lib.end() && it->second.doc.path == path) it->second.doc.path.clear();
  });
  return error;
}

// The presses of the entry's pads over its analysis, which it has.
void fill_presses(SongEntry& e) {
  std::shared_ptr<const Analysis> shifted = shifted_analysis(e.analysis, e.doc.downbeatShift);
  std::vector<std::shared_ptr<const std::vector<PressPoint>>> presses;
  presses.reserve(e.doc.pads.size());
  for (const Pad& pad : e.doc.pads) {
    std::vector<PressPoint> list;
    if (pad.enabled) list = evaluate_rules(*shifted, pad.rule);
    press_spread_keys(*shifted, list, pad.spread, pad.spreadBars, pad.id);
    presses.push_back(std::make_shared<const std::vector<PressPoint>>(std::move(list)));
  }
  e.presses = std::move(presses);
}

}  // namespace

std::optional<std::string> load_song_and_pads(EngineState& engine, const std::string& id, const std::string& name,
                                              double duration, std::shared_ptr<const std::vector<std::uint8_t>> audio,
                                              const std::string& mime, const std::string& path,
                                              std::optional<SongDoc> stored) {
  const Completion known = engine.library.with([&](auto& lib) { return complete_entry(lib, id, audio, path); });
  if (known != Completion::None) return store_added_path(engine, id, path, known);
  // Files are read outside the library's lock; a registration that wins the
  // race meanwhile is completed instead, below.
  if (!stored) stored = load_song_doc_file(engine.data_dir, id);
  SongDoc doc;
  if (stored) {
    doc = *stored;
  } else {
    doc.name = name;
    doc.pads = default_song_pads(engine);  // library -> settings
  }
  doc.hash = id;
  if (doc.name.empty()) doc.name = name;
  if (duration > 0.0) doc.duration = duration;
  if (!path.empty()) doc.path = path;

  // Normalising takes over the keys a stored document holds, also when the key
  // map was lost with a damaged settings file; else new targets could get them again.
  normalize_song_state(engine, doc);
  // A file that already holds this document is left as it is.
  std::optional<std::string> write_error;
  if (!stored || !(*stored == doc)) write_error = write_song_doc(engine.data_dir, doc);
  // A song opened from a file comes back at the next start only through its
  // stored document: without one it is not registered at all.
  const bool comes_back = stored && !stored->path.empty();
  if (write_error && !path.empty() && !comes_back) return write_error;

  std::shared_ptr<const Analysis> cached = read_valid_cache(engine.data_dir, id, doc.beatsPerBar);
  SongEntry entry;
  entry.doc = std::move(doc);
  entry.status = cached ? JobStatus{JobState::Ready, 1.0f, ""} : JobStatus{JobState::Analyzing, 0.0f, ""};
  entry.mime = mime;
  entry.analysis = cached;
  if (cached) fill_presses(entry);  // a song shown ready has its presses
  const Completion raced = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    Completion c = complete_entry(lib, id, audio, path);
    if (c == Completion::None) {
      entry.audio = std::move(audio);
      lib.emplace(id, std::move(entry));
    }
    return c;
  });
  if (raced != Completion::None) return store_added_path(engine, id, path, raced);

  if (cached) {
    rebuild_schedule(engine);
    engine.mark_changed();
    queue_analysis_job(engine, MergeStems{id});
  } else {
    queue_analysis_job(engine, AnalyzeSong{id, false});
  }
  return std::nullopt;
}

namespace {

// Gives every pad without targets its default MIDI target; how many it gave.
std::size_t give_default_targets(SongDoc& doc) {
  std::size_t given = 0;
  for (Pad& pad : doc.pads) {
    if (!pad.targets.empty()) continue;
    Target t;
    t.id = "t1";
    t.kind = "midi";
    pad.targets.push_back(std::move(t));
    ++given;
  }
  return given;
}

}  // namespace

void name_doc_parts(SongDoc& doc) {
  give_default_targets(doc);
  for (Pad& pad : doc.pads) {
    name_targets(pad.targets);
    for (std::size_t w = 0; w < pad.swaps.size(); ++w) {
      Swap& swap = pad.swaps[w];
      if (swap.id.empty()) swap.id = "w" + std::to_string(w + 1);
      name_targets(swap.targets);
    }
  }
}

void normalize_song_state(EngineState& engine, SongDoc& doc) {
  name_doc_parts(doc);
  const std::size_t overflow_before = overflow_key_targets(doc);
  const DocKeying keying = key_doc_targets(engine, doc);
  if (keying.map_changed) save_settings(engine);
  // Said once when targets come to share the key, not at every save of them.
  if (keying.overflow_targets > overflow_before)
    tavrik_log("MIDI keys have run out: " + std::to_string(keying.overflow_targets) + " targets of song " + doc.hash +
               " send the shared key " + std::string(kOverflowKey));
}

std::size_t overflow_key_targets(const SongDoc& doc) {
  std::size_t n = 0;
  for (const Pad& pad : doc.pads) {
    for (const Target& t : pad.targets) n += is_overflow_key(t.key);
    for (const Swap& swap : pad.swaps)
      for (const Target& t : swap.targets) n += is_overflow_key(t.key);
  }
  return n;
}

std::size_t library_overflow_key_targets(EngineState& engine) {
  return engine.library.with([](const std::map<std::string, SongEntry>& lib) {
    std::size_t n = 0;
    for (const auto& [id, entry] : lib) n += overflow_key_targets(entry.doc);
    return n;
  });
}

json::Value store_song_doc(EngineState& engine, SongDoc doc) {
  bool needs_analysis = false;
  {
    auto lib = engine.library.lock();
    auto it = lib->find(doc.hash);
    if (it == lib->end()) return json::Object{{"error", "no such song"}, {"ok", false}};
    const SongDoc& stored = it->second.doc;
    doc.path = stored.path;
    doc.audioSig = stored.audioSig;
    if (!(doc.duration > 0.0)) doc.duration = stored.duration;
    needs_analysis = doc.bpm != stored.bpm || doc.beatsPerBar != stored.beatsPerBar;
  }
  for (std::size_t i = 0; i < doc.pads.size(); ++i)
    if (doc.pads[i].id.empty()) doc.pads[i].id = "p" + std::to_string(i + 1);
  // The limits hold for what is written: an answer of ok is a file that the next start reads.
  const std::size_t given = give_default_targets(doc);
  if (std::optional<std::string> err = doc_size_error(doc)) {
    if (given > 0) *err += " (a pad without targets is given one)";
    return json::Object{{"error", *err}, {"ok", false}};
  }
  normalize_song_state(engine, doc);

  const std::string id = doc.hash;
  json::Value answer_doc = song_doc_to_value(doc);
  engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    if (auto it = lib.find(id); it != lib.end()) it->second.doc = std::move(doc);
  });
  // The document stays in memory when its file cannot be written, marked as
  // not saved and tried again; the page hears of the failure.
  const std::optional<std::string> write_error = persist_song_doc(engine, id);

  if (needs_analysis) {
    engine.library.with([&](std::map<std::string, SongEntry>& lib) {
      if (auto it = lib.find(id); it != lib.end()) it->second.analysis.reset();
    });
    queue_analysis_job(engine, AnalyzeSong{id, true});
  } else {
    recompute_pad_events(engine, id);
  }
  push_pads_to_tc(engine);
  if (write_error) return json::Object{{"error", *write_error}, {"ok", false}};
  // How many targets of the library send the overflow key, so that the page can say so.
  return json::Object{
      {"doc", std::move(answer_doc)}, {"ok", true}, {"overflowKeyTargets", library_overflow_key_targets(engine)}};
}

std::optional<std::string> write_song_doc(const std::filesystem::path& data_dir, const SongDoc& doc) {
  auto path = song_file_path(data_dir, doc.hash);
  if (!path) return "not a song id";
  return write_song_doc_file(*path, doc, atomic_file_writer());
}

std::optional<SongDoc> library_doc(EngineState& engine, const std::string& id) {
  return engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<SongDoc> {
    auto it = lib.find(id);
    if (it == lib.end()) return std::nullopt;
    return it->second.doc;
  });
}

void queue_analysis_job(EngineState& engine, AnalysisJob job) { engine.send_analysis_job(std::move(job)); }

void emit_song_status(EngineState& engine, const std::string& id, JobState state, float progress,
                      const std::string& error) {
  engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    if (auto it = lib.find(id); it != lib.end()) it->second.status = JobStatus{state, progress, error};
  });
  if (AppHandle* app = engine.app_handle()) {
    json::Object payload{{"error", error},
                         {"hash", id},
                         {"progress", std::isfinite(progress) ? json::Value(progress) : json::Value()},
                         {"state", job_state_name(state)}};
    app->emit("song-status", json::Value(std::move(payload)));
  }
  engine.mark_changed();
}

BarPosition shifted_bar_position(std::size_t k, std::int32_t shift, std::uint8_t beats_per_bar) {
  const std::int64_t per_bar = beats_per_bar <= 1 ? 1 : beats_per_bar;
  const std::int64_t a = static_cast<std::int64_t>(k) - shift;
  std::int64_t bar = a / per_bar;
  std::int64_t rem = a % per_bar;
  if (rem < 0) {
    rem += per_bar;
    --bar;
  }
  return BarPosition{static_cast<std::int32_t>(bar), static_cast<std::uint8_t>(rem + 1)};
}

std::shared_ptr<const Analysis> shifted_analysis(std::shared_ptr<const Analysis> analysis, std::int32_t shift) {
  if (shift == 0 || !analysis) return analysis;
  auto out = std::make_shared<Analysis>(*analysis);
  for (std::size_t k = 0; k < out->beats.size(); ++k) {
    const BarPosition p = shifted_bar_position(k, shift, analysis->beatsPerBar);
    out->beats[k].bar = p.bar;
    out->beats[k].n = p.n;
  }
  return out;
}

void recompute_pad_events(EngineState& engine, const std::string& id) {
  {
    auto lib = engine.library.lock();
    auto it = lib->find(id);
    if (it == lib->end() || !it->second.analysis) return;
    fill_presses(it->second);
  }
  rebuild_schedule(engine);
  engine.mark_changed();
}

void reanalyze_song(EngineState& engine, const std::string& id) {
  bool found = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(id);
    if (it == lib.end()) return false;
    it->second.analysis.reset();
    return true;
  });
  if (!found) return;
  if (is_song_id(id)) {
    std::error_code ec;
    std::filesystem::remove(analysis_file_path(engine.data_dir, id), ec);
  }
  queue_analysis_job(engine, AnalyzeSong{id, true});
}

std::optional<std::string> current_folder_id(EngineState& engine) {
  std::optional<std::string> folder = engine.clock.with([](const Clock& c) { return c.folder; });
  if (folder) return folder;
  return engine.tc.with([](const TcState& tc) -> std::optional<std::string> {
    if (tc.playingFolderId) return tc.playingFolderId;
    return tc.activeFolderId;
  });
}

}  // namespace tavrik
