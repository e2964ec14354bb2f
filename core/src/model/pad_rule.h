/*
 * Defines the settings that choose a pad's moments and declares how they are read from and written
 * to JSON. PadRule gathers the choice of source with its strength, level, grid and spacing limits,
 * and its lists refine that choice by section kind, time range or single times. A default-built
 * rule is already complete, with Accent as source and no grid. The struct checks nothing itself,
 * so limits in the wrong order can be stored.
 */
#pragma once
// A pad's rule: which moments of the analysis it picks, by source, strength, grid and bars.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/kinds.h"

namespace tavrik {

// The values follow the order of the list, from Accent at 0 to Fill at 19. A new source put in the
// middle renumbers those after it, so anything that relies on position has to change with it.
enum class RuleSource : std::uint8_t {
  Accent, Hit, Kick, Snare, Hat, Beat, Bar, Phrase, Section, Drop,
  Manual, SnareOnly, Clap, Bass, Vocal, Offbeat, Build, Cut, Break, Fill
};
enum class RuleGrid : std::uint8_t { Any, Beat, Eighth, Sixteenth };

std::string_view rule_source_name(RuleSource s);
std::string_view rule_grid_name(RuleGrid g);

// The rule that picks a pad's moments from the analysis.
struct PadRule {
  RuleSource source = RuleSource::Accent;
  // The lower end of a pair whose upper end, `max`, stands much further down; nothing here keeps
  // min at or below max.
  float min = 0.5f;
  std::uint32_t bars = 4;
  std::uint32_t every = 1;
  std::uint32_t skip = 0;
  std::uint32_t minGapMs = 0;
  RuleGrid grid = RuleGrid::Any;
  // Both levels are one byte wide, and a C++ stream would print them as characters unless they are
  // converted to int first.
  std::uint8_t levelMin = 1;
  std::uint8_t levelMax = 5;
  std::vector<SectionKind> kinds;
  std::vector<std::array<double, 2>> ranges;
  std::vector<double> added;
  std::vector<double> removed;
  bool pattern = false;
  float max = 1.0f;
  std::uint32_t perBar = 0;
  std::vector<std::uint8_t> pos;
  bool snap = false;
  // Compares member by member, lists included, so the same times in another order make two rules
  // unequal. Floats are compared exactly, and a NaN in `min` makes a rule unequal even to itself.
  friend bool operator==(const PadRule&, const PadRule&) = default;
};

json::Result<PadRule> read_pad_rule_json(std::string_view text);
json::Result<PadRule> read_pad_rule_value(const json::Value& v);
json::Result<PadRule> read_pad_rule_arg(const json::Value& v);
std::string write_pad_rule_json(const PadRule& r);
json::Value pad_rule_to_value(const PadRule& r);

json::Result<RuleSource> read_rule_source_json(std::string_view text);
json::Result<RuleSource> read_rule_source_value(const json::Value& v);
json::Result<RuleSource> read_rule_source_arg(const json::Value& v);
json::Result<RuleGrid> read_rule_grid_json(std::string_view text);
json::Result<RuleGrid> read_rule_grid_value(const json::Value& v);
json::Result<RuleGrid> read_rule_grid_arg(const json::Value& v);

// The list readers that the rule's members use; the float lists also serve
// the times of a swap, the byte lists the levels of the waveform overview.
json::Result<std::vector<SectionKind>> read_section_kinds_json(std::string_view text);
json::Result<std::vector<SectionKind>> read_section_kinds_value(const json::Value& v);
json::Result<std::vector<SectionKind>> read_section_kinds_arg(const json::Value& v);
json::Result<std::vector<std::array<double, 2>>> read_ranges_json(std::string_view text);
json::Result<std::vector<std::array<double, 2>>> read_ranges_value(const json::Value& v);
json::Result<std::vector<std::array<double, 2>>> read_ranges_arg(const json::Value& v);
json::Result<std::vector<double>> read_f64_list_json(std::string_view text);
json::Result<std::vector<double>> read_f64_list_value(const json::Value& v);
json::Result<std::vector<double>> read_f64_list_arg(const json::Value& v);
json::Result<std::vector<std::uint8_t>> read_u8_list_json(std::string_view text);
json::Result<std::vector<std::uint8_t>> read_u8_list_value(const json::Value& v);
json::Result<std::vector<std::uint8_t>> read_u8_list_arg(const json::Value& v);

}  // namespace tavrik
