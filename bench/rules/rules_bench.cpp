// Evaluates the rules and spread keys of 16 typical pads over a synthesised
// 10-minute analysis; the figure to watch is the time for all 16.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../../tests/rules/synthetic_track.h"
#include "rules/rules.h"

namespace {

// Each pad differs in source, minimum, rule fields or spread mode, so one pass takes in many rule
// settings rather than one repeated case.
std::vector<tavrik::Pad> sixteen_pads() {
  using namespace tavrik;
  std::vector<Pad> pads;
  // `set` runs after source and min are stored and before the pad is copied into the list, so a
  // setter can override either of them.
  auto add = [&](RuleSource source, float min, auto&& set, SpreadMode spread) {
    Pad p;
    // The id takes the list's size before the push, so the pads run from pad-0 to pad-15 and no
    // two share an id.
    p.id = "pad-" + std::to_string(pads.size());
    p.rule.source = source;
    p.rule.min = min;
    set(p.rule);
    p.spread = spread;
    pads.push_back(p);
  };
  auto plain = [](PadRule&) {};
  add(RuleSource::Kick, 0.5f, [](PadRule& r) { r.kinds = {SectionKind::Drop}; }, SpreadMode::Turn);
  add(RuleSource::Snare, 0.4f, [](PadRule& r) { r.pattern = true; r.snap = true; }, SpreadMode::Beat);
  add(RuleSource::Hat, 0.3f, [](PadRule& r) { r.pattern = true; r.grid = RuleGrid::Eighth; }, SpreadMode::Random);
  add(RuleSource::Accent, 0.6f, [](PadRule& r) { r.minGapMs = 250; }, SpreadMode::Strength);
  add(RuleSource::Hit, 0.3f, [](PadRule& r) { r.perBar = 2; }, SpreadMode::Strength);
  add(RuleSource::Beat, 0.5f, [](PadRule& r) { r.pos = {1, 3}; }, SpreadMode::Bars);
  add(RuleSource::Bar, 0.0f, plain, SpreadMode::Bars);
  add(RuleSource::Phrase, 0.0f, plain, SpreadMode::Turn);
  add(RuleSource::Section, 0.0f, plain, SpreadMode::Turn);
  add(RuleSource::Drop, 0.0f, plain, SpreadMode::Random);
  add(RuleSource::Offbeat, 0.3f, [](PadRule& r) { r.pattern = true; }, SpreadMode::Beat);
  add(RuleSource::Bass, 0.4f, [](PadRule& r) { r.every = 2; r.skip = 1; }, SpreadMode::Turn);
  add(RuleSource::Build, 0.0f, plain, SpreadMode::Strength);
  add(RuleSource::Fill, 0.3f, [](PadRule& r) { r.levelMin = 2; }, SpreadMode::Random);
  add(RuleSource::Clap, 0.3f, [](PadRule& r) { r.ranges = {{30.0, 300.0}, {400.0, 590.0}}; }, SpreadMode::Turn);
  add(RuleSource::Manual, 0.0f, [](PadRule& r) {
    // The last added time is 199 * 2.9 = 577.1, still inside the 600 s track.
    for (int i = 0; i < 200; ++i) r.added.push_back(i * 2.9);
    // 11.6 is 4 * 2.9, so each removed time equals every fourth added one: 50 of the 200 are named
    // in both lists.
    for (int i = 0; i < 50; ++i) r.removed.push_back(i * 11.6);
  }, SpreadMode::Turn);
  return pads;
}

void BM_SixteenPads(benchmark::State& state) {
  // The track and the pads are built before the loop, so their cost stays out of the timing.
  const tavrik::Analysis analysis = tavrik::fixtures::synthetic_track(600.0);
  const std::vector<tavrik::Pad> pads = sixteen_pads();
  std::size_t presses = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the presses of one pass however many iterations
    // run.
    presses = 0;
    for (const tavrik::Pad& pad : pads) {
      std::vector<tavrik::PressPoint> list = tavrik::evaluate_rules(analysis, pad.rule);
      // `add` never sets spreadBars, so every pad passes its default here.
      tavrik::press_spread_keys(analysis, list, pad.spread, pad.spreadBars, pad.id);
      presses += list.size();
      benchmark::DoNotOptimize(list.data());
    }
  }
  state.counters["presses"] = static_cast<double>(presses);
  state.counters["hits"] = static_cast<double>(analysis.hits.size());
  state.counters["beats"] = static_cast<double>(analysis.beats.size());
}
BENCHMARK(BM_SixteenPads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
