/*
 * Turns two constant tables into lists of pads. A table row supplies the names, the enabled flag
 * and the part of the rule that varies; row_rule and build_preset_pad fill in the fixed rest. The
 * row's index becomes the pad's id and colour, so table order matters. The engine is needed only
 * for the language, which is copied out under the settings lock before any pad is built.
 */
#include "engine/presets.h"

#include <array>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/engine_state.h"

namespace tavrik {

namespace {

// Indexed modulo its size, so position 16 would get the first colour again.
constexpr std::array<std::string_view, 16> kPalette{"#ff7a1a", "#3dffa0", "#2ad4ff", "#ff4d8d", "#ffd32a", "#9b59ff",
                                                    "#ff3838", "#54a0ff", "#c8ff5a", "#e056fd", "#2bcbba", "#fab1a0",
                                                    "#5f6dff", "#ff9f43", "#7bed9f", "#c8d6e5"};

// The tables fill this by position, so a field added or moved here means changing every row in
// step.
struct PresetRow {
  std::string_view vi;
  std::string_view en;
  bool enabled;
  RuleSource source;
  float min;
  std::uint32_t bars;
  std::uint32_t minGapMs;
  RuleGrid grid;
  bool pattern;
  bool snap;
};

using S = RuleSource;
using G = RuleGrid;

// The first eight rows start enabled and the last eight disabled. Inserting a row shifts the ids
// and colours of all rows after it. Snare and clap have separate rows here, whereas the classic
// table has one row for both.
constexpr PresetRow kLayers[] = {
    {"M\u1ed7i 8 \u00f4 nh\u1ecbp", "Every 8 bars", true, S::Phrase, 0.5f, 8, 0, G::Any, false, false},
    {"Ph\u00e1ch 1", "Beat 1", true, S::Bar, 0.5f, 4, 0, G::Any, false, false},
    {"Kick", "Kick", true, S::Kick, 0.45f, 4, 0, G::Sixteenth, true, true},
    {"Snare", "Snare", true, S::SnareOnly, 0.45f, 4, 0, G::Sixteenth, true, true},
    {"Clap", "Clap", true, S::Clap, 0.45f, 4, 0, G::Sixteenth, true, true},
    {"Hi-hat", "Hi-hat", true, S::Hat, 0.45f, 4, 0, G::Sixteenth, true, true},
    {"Nh\u1ea5n m\u1ea1nh", "Accents", true, S::Accent, 0.45f, 4, 120, G::Any, false, false},
    {"Drop", "Drop", true, S::Drop, 0.5f, 4, 0, G::Any, false, false},
    {"L\u1ec7ch ph\u00e1ch", "Off-beat", false, S::Offbeat, 0.3f, 4, 0, G::Eighth, true, true},
    {"Build-up", "Build-up", false, S::Build, 0.0f, 4, 0, G::Any, false, false},
    {"Cut / Im l\u1eb7ng", "Cut / silence", false, S::Cut, 0.0f, 4, 0, G::Any, false, false},
    {"Breakdown", "Breakdown", false, S::Break, 0.5f, 4, 0, G::Any, false, false},
    {"Fill", "Fill", false, S::Fill, 0.2f, 4, 0, G::Any, false, false},
    {"Bass", "Bass", false, S::Bass, 0.2f, 4, 60, G::Any, false, false},
    {"Gi\u1ecdng h\u00e1t", "Vocals", false, S::Vocal, 0.3f, 4, 150, G::Any, false, false},
    {"B\u1ea5m tay", "By hand", false, S::Manual, 0.5f, 4, 0, G::Any, false, false},
};

// Only the first row starts enabled. The drum rows keep the pattern flag but not snap, unlike
// their counterparts above.
constexpr PresetRow kClassic[] = {
    {"Nh\u1ea5n m\u1ea1nh", "Accents", true, S::Accent, 0.45f, 4, 120, G::Any, false, false},
    {"Kick", "Kick", false, S::Kick, 0.45f, 4, 0, G::Sixteenth, true, false},
    {"Snare / Clap", "Snare / Clap", false, S::Snare, 0.45f, 4, 0, G::Sixteenth, true, false},
    {"Ph\u00e1ch 1", "Beat 1", false, S::Bar, 0.5f, 4, 0, G::Any, false, false},
    {"M\u1ed7i 4 \u00f4 nh\u1ecbp", "Every 4 bars", false, S::Phrase, 0.5f, 4, 0, G::Any, false, false},
    {"Drop", "Drop", false, S::Drop, 0.5f, 4, 0, G::Any, false, false},
    {"Nh\u1ecbp nh\u1ea5n", "Main hits", false, S::Hit, 0.8f, 4, 90, G::Any, false, false},
    {"B\u1ea5m tay", "By hand", false, S::Manual, 0.5f, 4, 0, G::Any, false, false},
};

// Fields without a column get the same value for every preset: every hit counted from the first
// (every 1, skip 0), strength up to 1.0, levels 1 to 5, and empty lists.
PadRule row_rule(const PresetRow& row) {
  PadRule r;
  r.source = row.source;
  r.min = row.min;
  r.bars = row.bars;
  r.minGapMs = row.minGapMs;
  r.grid = row.grid;
  r.pattern = row.pattern;
  r.snap = row.snap;
  r.every = 1;
  r.skip = 0;
  r.max = 1.0f;
  r.perBar = 0;
  r.levelMin = 1;
  r.levelMax = 5;
  r.kinds.clear();
  r.ranges.clear();
  r.added.clear();
  r.removed.clear();
  r.pos.clear();
  return r;
}

// Tests the first two characters, case included: "en" and "en-US" pass, "EN" and "e" do not.
bool is_english(std::string_view lang) { return lang.size() >= 2 && lang.substr(0, 2) == "en"; }

}  // namespace

Pad build_preset_pad(bool english, std::size_t position, std::string_view vi_name, std::string_view en_name,
                     const PadRule& rule, bool enabled) {
  Pad p;
  // Ids count from 1 while positions count from 0: position 0 gives "p1". They are unique only
  // within one list, so pads from two presets would share ids.
  p.id = "p" + std::to_string(position + 1);
  p.name = std::string(english ? en_name : vi_name);
  p.color = std::string(kPalette[position % kPalette.size()]);
  p.enabled = enabled;
  p.rule = rule;
  p.mode = PadMode::Trigger;
  p.flashMs = 120;
  p.holdBeats = 0.0f;
  // The hold and float values are filled in although the pad starts as Trigger; a switch to Float
  // would find a ramp falling from 1 to 0.
  p.floatFrom = 1.0f;
  p.floatTo = 0.0f;
  p.targets.clear();
  p.all = false;
  p.swaps.clear();
  p.spread = SpreadMode::Turn;
  p.spreadBars = 4;
  return p;
}

std::vector<Pad> preset_pads(std::string_view name, std::string_view lang) {
  bool english = is_english(lang);
  // The two arrays differ in length and so in type; naming the span on one side gives the
  // conditional a common type. Any name but "classic" selects the layers table.
  std::span<const PresetRow> rows = name == "classic" ? std::span<const PresetRow>(kClassic) : kLayers;
  std::vector<Pad> pads;
  pads.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    pads.push_back(build_preset_pad(english, i, rows[i].vi, rows[i].en, row_rule(rows[i]), rows[i].enabled));
  return pads;
}

json::Value pad_preset(EngineState& engine, std::string_view name) {
  // The lambda returns the string by value, so the copy is made under the lock and stays valid
  // after it is released.
  std::string lang = engine.settings.with([](const Settings& s) { return s.lang; });
  json::Array out;
  for (const Pad& p : preset_pads(name, lang)) out.push_back(pad_to_value(p));
  return json::Value(std::move(out));
}

std::string_view default_preset_name() {
  // getenv gives null when the variable is unset, hence the test before the comparison. Both
  // results are literals, so the returned view never dangles.
  const char* v = std::getenv("TAVRIK_PADS");
  return v && std::string_view(v) == "classic" ? "classic" : "layers";
}

std::vector<Pad> default_song_pads(EngineState& engine) {
  std::string lang = engine.settings.with([](const Settings& s) { return s.lang; });
  return preset_pads(default_preset_name(), lang);
}

}  // namespace tavrik
