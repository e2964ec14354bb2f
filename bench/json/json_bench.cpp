// Reading and writing a ~1 MB document shaped like an analysis cache (many
// float arrays and small objects): our reader and writer beside nlohmann-json.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json/codec.h"

namespace {

// Times two routes through the project's JSON code, a generic value tree and typed records,
// against nlohmann-json's tree. The structs give the document its shape, and their RecordInfo
// tables tie JSON keys to members for the typed route. document() fills a Doc with seeded random
// data and writes it as text once. The benchmarks all start from that string: readers parse it in
// the timed loop, writers before it. report() then turns the iteration count into a byte rate.
struct Beat {
  double t = 0;
  std::uint32_t bar = 0;
  std::uint8_t pos = 0;
  float s = 0;
};
struct Hit {
  double t = 0;
  std::string kind;
  float s = 0;
  float b = 0;
};
struct Doc {
  std::uint32_t version = 4;
  double duration = 0;
  double bpm = 0;
  std::vector<Beat> beats;
  std::vector<Hit> hits;
  std::vector<float> onset;
  std::vector<float> level;
  std::vector<std::uint8_t> peak;
  std::vector<std::uint8_t> low;
};

}  // namespace

namespace tavrik::json {
// These specialisations must be declared before the first read_json or write_json of Doc, and
// inside tavrik::json, where the template lives.
template <>
struct RecordInfo<Beat> {
  static constexpr std::string_view name = "Beat";
  static constexpr auto fields =
      std::make_tuple(field("t", &Beat::t), field("bar", &Beat::bar), field("pos", &Beat::pos), field("s", &Beat::s));
};
template <>
struct RecordInfo<Hit> {
  static constexpr std::string_view name = "Hit";
  static constexpr auto fields =
      std::make_tuple(field("t", &Hit::t), field("kind", &Hit::kind), field("s", &Hit::s), field("b", &Hit::b));
};
template <>
struct RecordInfo<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields = std::make_tuple(
      field("version", &Doc::version), field("duration", &Doc::duration), field("bpm", &Doc::bpm),
      field("beats", &Doc::beats), field("hits", &Doc::hits), field("onset", &Doc::onset), field("level", &Doc::level),
      field("peak", &Doc::peak), field("low", &Doc::low));
};
}  // namespace tavrik::json

namespace {

const std::string& document() {
  static const std::string text = [] {
    // The fixed seed repeats the same draws in each run, so timings compare like with like.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    Doc d;
    d.duration = 240.5;
    d.bpm = 128.0;
    const double period = 60.0 / 128.0;
    // At 128 BPM a beat lasts 0.46875 s, so i = 5 gives t = 2.35605, bar 1, pos 2. The last beat,
    // near 239.54 s, stays within the duration.
    for (int i = 0; i < 512; ++i)
      d.beats.push_back({i * period + 0.0123, static_cast<std::uint32_t>(i / 4), static_cast<std::uint8_t>(i % 4 + 1), u(rng)});
    const char* kinds[] = {"kick", "snare", "hat", "onset"};
    // The jitter is smaller than the 0.0961 s step, so hit times keep rising. Braces evaluate left
    // to right, which fixes the order of the three draws.
    for (int i = 0; i < 2500; ++i) d.hits.push_back({i * 0.0961 + u(rng) * 0.01, kinds[i % 4], u(rng), u(rng) * 4});
    for (int i = 0; i < 30000; ++i) d.onset.push_back(u(rng) * 3.f);
    for (int i = 0; i < 20000; ++i) d.level.push_back(-60.f + u(rng) * 60.f);
    for (int i = 0; i < 40000; ++i) d.peak.push_back(static_cast<std::uint8_t>(u(rng) * 255));
    for (int i = 0; i < 40000; ++i) d.low.push_back(static_cast<std::uint8_t>(u(rng) * 255));
    return tavrik::json::write_json(d);
  }();
  return text;
}

void report(benchmark::State& state) {
  // Writers are also rated by the length of document(), not of their own output, so all rates
  // share one base.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document().size()));
  state.counters["doc_MB"] = static_cast<double>(document().size()) / 1e6;
}

void BM_ours_parse_value(benchmark::State& state) {
  for (auto _ : state) {
    // The result dies at the end of each pass, so the time includes freeing the tree.
    auto v = tavrik::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  report(state);
}

void BM_ours_read_record(benchmark::State& state) {
  for (auto _ : state) {
    auto r = tavrik::json::read_json<Doc>(document());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state);
}

void BM_ours_write_value(benchmark::State& state) {
  // Parsed outside the loop, so only writing is timed. The dereference relies on the text being
  // valid JSON.
  auto v = *tavrik::json::parse(document());
  for (auto _ : state) {
    std::string s = tavrik::json::to_text(v);
    benchmark::DoNotOptimize(s);
  }
  report(state);
}

void BM_ours_write_record(benchmark::State& state) {
  Doc d = *tavrik::json::read_json<Doc>(document());
  for (auto _ : state) {
    std::string s = tavrik::json::write_json(d);
    benchmark::DoNotOptimize(s);
  }
  report(state);
}

void BM_nlohmann_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  report(state);
}

void BM_nlohmann_write(benchmark::State& state) {
  auto v = nlohmann::json::parse(document());
  for (auto _ : state) {
    std::string s = v.dump();
    benchmark::DoNotOptimize(s);
  }
  report(state);
}

BENCHMARK(BM_ours_parse_value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_read_record)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_write_value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_write_record)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_write)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
