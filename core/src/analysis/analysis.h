#pragma once
// The analysis of one track and its cache file "analyses/<hash>.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "model/file_io.h"
#include "model/kinds.h"

namespace tavrik {

struct TempoSeg {
  double start = 0.0;
  double end = 0.0;
  double bpm = 0.0;
  bool grid = false;
  double residualMs = 99.0;
  bool operator==(const TempoSeg&) const = default;
};

struct Beat {
  double t = 0.0;
  std::int32_t bar = 0;  // -1 before the first downbeat
  std::uint8_t n = 1;    // position in the bar, 1 = downbeat
  float s = 0.0f;
  bool operator==(const Beat&) const = default;
};

struct Hit {
  double t = 0.0;
  HitKind kind = HitKind::Kick;
  float s = 0.0f;
  float a = 0.0f;
  float p = 0.0f;
  double b = 0.0;
  bool operator==(const Hit&) const = default;
};

struct Section {
  double start = 0.0;
  double end = 0.0;
  std::uint8_t level = 1;
  float db = 0.0f;
  SectionKind kind = SectionKind::Intro;
  bool operator==(const Section&) const = default;
};

struct Event {
  EventKind kind = EventKind::Build;
  double start = 0.0;
  double end = 0.0;
  float s = 0.0f;
  bool operator==(const Event&) const = default;
};

// Waveform overview: one byte per 10 ms block.
struct Wave {
  std::vector<std::uint8_t> peak;
  std::vector<std::uint8_t> low;   // 30-250 Hz; empty without a spectrogram
  std::vector<std::uint8_t> mid;   // 250-4,000 Hz
  std::vector<std::uint8_t> high;  // 4,000-16,000 Hz
  double dt = 0.01;
  bool operator==(const Wave&) const = default;
};

inline constexpr std::uint32_t kAnalysisVersion = 4;

struct Analysis {
  std::uint32_t version = kAnalysisVersion;
  double duration = 0.0;
  std::uint32_t sr = 0;
  double bpm = 120.0;
  std::uint8_t beatsPerBar = 4;
  std::vector<TempoSeg> tempo;
  std::vector<Beat> beats;
  std::vector<Hit> hits;
  std::vector<Section> sections;
  Wave wave;
  std::uint64_t tookMs = 0;
  std::vector<Event> events;
  bool vocals = false;
  bool operator==(const Analysis&) const = default;
};

// The values a pad rule's strength range is compared with.
float hit_s_key(const Hit& h);
float hit_a_key(const Hit& h);

// Beats per bar limited to 2..12.
std::uint8_t limit_beats_per_bar(unsigned beats_per_bar);

// Compact JSON text of the record.
std::string write_analysis_json(const Analysis& a);
// Reads the whole contents of a cache file.
json::Result<Analysis> read_analysis_json(std::string_view bytes);

// "<data>/analyses/<song id>.json".
std::filesystem::path analysis_file_path(const std::filesystem::path& data_dir, std::string_view song_id);

// Writes the record as the whole file at target through the engine's atomic
// writer; the error text when that fails.
std::optional<std::string> write_analysis_file(const std::filesystem::path& target, const Analysis& a,
                                               const FileWriter& write_file);

// Whether a stored record may be used for a song whose document asks for
// doc_beats_per_bar (none: the song has no document).
bool cached_analysis_usable(const Analysis& a, std::optional<std::uint8_t> doc_beats_per_bar);
// The record in a cache file's contents when it reads and is usable.
std::optional<Analysis> read_cached_analysis(std::string_view bytes, std::optional<std::uint8_t> doc_beats_per_bar);

}  // namespace tavrik
