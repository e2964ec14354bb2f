#pragma once
// The "--selftest" console mode: runs the program's own decoder, analyser, pad
// rules, playhead follower, file writer, OSC sender, link socket, timer, MIDI
// listing, composition reader and separation model on signals it makes itself,
// and judges each against fixed thresholds. Uses no window, engine state,
// settings or data folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "decode/decode.h"
#include "json/json.h"

namespace tavrik::diag {

struct SelftestResult {
  std::string text;  // header, one line per item, summary; every line ends with "\n"
  std::uint32_t failed = 0;
};

struct ItemOutcome {
  bool passed = false;
  std::string detail;
};

// What the composition item reads of the model.
struct CompositionFacts {
  std::vector<std::string> layer_effects;  // effect names of the first layer
  std::size_t columns = 0;
  std::size_t composition_effects = 0;
};

// The separation model as the stems item uses it.
struct StemsApi {
  std::function<std::optional<std::filesystem::path>()> find_model;
  // Loads the model for the calls to `separate`; the error text on failure.
  std::function<std::optional<std::string>(const std::filesystem::path&)> load;
  // Six stems (kick, snare, hat, bass, vocals, other) at 22,050 Hz of 44.1 kHz stereo.
  std::function<json::Result<std::vector<std::vector<float>>>(std::vector<float> left, std::vector<float> right,
                                                               unsigned workers)>
      separate;
  std::function<std::vector<float>(const std::vector<float>&, std::uint32_t from_hz, std::uint32_t to_hz)> resample;
  std::function<void()> unload;
};

// The parts an item calls that a test may replace.
struct SelftestParts {
  std::function<decode::Result<decode::DecodedMono>(std::vector<std::uint8_t>, const std::optional<std::string>&)>
      decode = decode::decode_mono;
  std::function<json::Result<CompositionFacts>(const json::Value&)> read_composition;
  StemsApi stems;
};

// The parts this build has; the Resolume and stems modules add theirs.
SelftestParts& selftest_parts();

SelftestResult run_selftest(const SelftestParts& parts);

// Report lines.
std::string header_line(std::string_view os, std::string_view arch);
// "OK    ", "FAIL  " or "INFO  ", the name padded to 16, a blank, the detail.
std::string item_line(std::string_view tag, std::string_view name, std::string_view detail);
void report_item(SelftestResult& r, std::string_view name, const ItemOutcome& outcome);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);
std::string debug_quoted_list(const std::vector<std::string>& texts);

// The item checks, each on its own signals.
ItemOutcome decode_item(const SelftestParts& parts, const std::vector<std::uint8_t>& wav,
                        std::optional<decode::DecodedMono>& decoded);
// Judges an analysis of the drum loop against its reference beats.
ItemOutcome judge_analysis(const Analysis& a, const std::vector<double>& reference_beats, std::uint64_t took_ms);
ItemOutcome analysis_item(const std::optional<decode::DecodedMono>& decoded, std::optional<Analysis>& held);
struct RuleCounts {
  std::size_t every_beat = 0, beat_one = 0, layers_kick = 0, snare_clap = 0, every_8_bars = 0;
};
ItemOutcome judge_pad_rules(const RuleCounts& c, std::size_t beats);
ItemOutcome pad_rules_item(const std::optional<Analysis>& held);
ItemOutcome show_clock_item();
ItemOutcome file_write_item();
ItemOutcome osc_out_item();
ItemOutcome link_socket_item();
ItemOutcome timer_item();
std::string midi_detail(const std::vector<std::string>& ports);
ItemOutcome composition_item(const SelftestParts& parts);
ItemOutcome stems_item(const StemsApi& stems);

}  // namespace tavrik::diag
