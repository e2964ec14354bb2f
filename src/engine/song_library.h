#pragma once
// The song library's operations: registration, normalisation, storing,
// presses, the analysis queue and the status events.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/library_types.h"
#include "json/value.h"
#include "model/song_doc.h"

namespace tavrik {

class EngineState;

// Registers a song (or completes an entry already registered under `id`).
// `stored` is the document of the song's file when the caller has read it.
// A song with an audio `path` is kept only when its file will bring it back at
// the next start: else the write's error text is given and nothing changes.
std::optional<std::string> load_song_and_pads(EngineState& engine, const std::string& id, const std::string& name,
                                              double duration, std::shared_ptr<const std::vector<std::uint8_t>> audio,
                                              const std::string& mime, const std::string& path,
                                              std::optional<SongDoc> stored = std::nullopt);

// Gives every pad without targets its default MIDI target, and every target
// and swap without an id the one its place gives it ("t1", "w2").
void name_doc_parts(SongDoc& doc);

// Gives every pad a target, every target and swap an id (name_doc_parts) and
// every target a valid MIDI key (the overflow key when none is left).
void normalize_song_state(EngineState& engine, SongDoc& doc);

// The targets of `doc`, or of every song of the library, that hold the overflow key.
std::size_t overflow_key_targets(const SongDoc& doc);
std::size_t library_overflow_key_targets(EngineState& engine);

// Stores an edited or imported document; the command's answer object, which
// says how many targets of the library share the overflow key.
json::Value store_song_doc(EngineState& engine, SongDoc doc);

// A copy of the document of song `id`, or nothing when it is not in the library.
std::optional<SongDoc> library_doc(EngineState& engine, const std::string& id);

// Writes `doc` to its song file under `data_dir`; the error text on failure.
std::optional<std::string> write_song_doc(const std::filesystem::path& data_dir, const SongDoc& doc);

void queue_analysis_job(EngineState& engine, AnalysisJob job);

void emit_song_status(EngineState& engine, const std::string& id, JobState state, float progress,
                      const std::string& error);

// The analysis with its bars and beat numbers moved by `shift` beats; the same
// object for shift 0.
std::shared_ptr<const Analysis> shifted_analysis(std::shared_ptr<const Analysis> analysis, std::int32_t shift);

// Bar and 1-based position of beat `k` once the downbeat is moved by `shift` beats.
struct BarPosition {
  std::int32_t bar = 0;
  std::uint8_t n = 1;
};
BarPosition shifted_bar_position(std::size_t k, std::int32_t shift, std::uint8_t beats_per_bar);

void recompute_pad_events(EngineState& engine, const std::string& id);

void merge_stems_into_analysis(EngineState& engine, const std::string& id);

// The command `reanalyze`: drops the song's analysis and its cache file and
// queues a forced analysis; nothing for a song that is not in the library.
void reanalyze_song(EngineState& engine, const std::string& id);

// The Tollix folder that is playing, from the clock or else Tollix's state.
std::optional<std::string> current_folder_id(EngineState& engine);

}  // namespace tavrik
