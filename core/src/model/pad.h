#pragma once
// A pad of a song, with its swaps, hold and float settings, and its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/pad_rule.h"
#include "model/target.h"

namespace tavrik {

// A part of a pad's presses routed to other targets: those within 0.02 s of
// a time of `at`, or, when `at` is empty, those in [from, to).
struct Swap {
  std::string id;
  double from = 0.0;
  double to = 0.0;
  std::vector<double> at;
  std::vector<Target> targets;
  friend bool operator==(const Swap&, const Swap&) = default;
};

enum class PadMode : std::uint8_t { Trigger, Flash, Float };
enum class SpreadMode : std::uint8_t { Turn, Strength, Beat, Bars, Random };

std::string_view pad_mode_name(PadMode m);
std::string_view spread_mode_name(SpreadMode m);

// One pad of a song.
struct Pad {
  std::string id;
  std::string name;
  std::string color = "#ff7a1a";
  bool enabled = true;
  PadRule rule;
  PadMode mode = PadMode::Trigger;
  std::uint32_t flashMs = 120;
  float holdBeats = 0.0f;
  float floatFrom = 1.0f;
  float floatTo = 0.0f;
  std::vector<Target> targets;
  bool all = false;
  std::vector<Swap> swaps;
  SpreadMode spread = SpreadMode::Turn;
  std::uint32_t spreadBars = 4;
  friend bool operator==(const Pad&, const Pad&) = default;
};

// Index of the swap field that a key names (id, from, to, at, targets), or none.
std::optional<std::size_t> swap_field_id(std::string_view key);

json::Result<std::vector<Swap>> read_swaps_json(std::string_view text);
json::Result<std::vector<Swap>> read_swaps_value(const json::Value& v);
json::Result<std::vector<Swap>> read_swaps_arg(const json::Value& v);

json::Result<Pad> read_pad_json(std::string_view text);
json::Result<Pad> read_pad_value(const json::Value& v);
json::Result<Pad> read_pad_arg(const json::Value& v);
json::Result<std::vector<Pad>> read_pads_json(std::string_view text);
json::Result<std::vector<Pad>> read_pads_value(const json::Value& v);
json::Result<std::vector<Pad>> read_pads_arg(const json::Value& v);

json::Result<PadMode> read_pad_mode_json(std::string_view text);
json::Result<PadMode> read_pad_mode_value(const json::Value& v);
json::Result<PadMode> read_pad_mode_arg(const json::Value& v);
json::Result<SpreadMode> read_spread_mode_json(std::string_view text);
json::Result<SpreadMode> read_spread_mode_value(const json::Value& v);
json::Result<SpreadMode> read_spread_mode_arg(const json::Value& v);

std::string write_pad_json(const Pad& p);
// The value form of a pad (32-bit floats widened exactly).
json::Value pad_to_value(const Pad& p);

}  // namespace tavrik
