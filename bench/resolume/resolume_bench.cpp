// A composition of 20 layers of 50 clips with 30 effects (two on each of the
// first 15 layers): reading the document into the model with its parameter
// index, and classifying 10,000 addresses against that index.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "peers/fake_resolume.h"
#include "resparam/composition.h"
#include "resparam/param_index.h"
#include "resparam/recognize.h"

namespace {

using namespace tavrik;

const std::string& document_text() {
  static const std::string text = [] {
    test::FakeComposition c;
    c.layers = 20;
    c.clips = 50;
    c.columns = 50;
    c.effects_per_layer = 2;
    c.effect_layers = 15;
    return json::to_text(test::resolume_composition(c));
  }();
  return text;
}

// Half from the index, half typed: misses, guesses and malformed ones.
std::vector<std::string> addresses(const ParamMap& index) {
  std::vector<std::string> out;
  for (const auto& [a, info] : index) {
    if (out.size() >= 5000) break;
    out.emplace_back(a);
  }
  const char* typed[] = {"/composition/layers/25/video/opacity", "/Composition/Layers/3/Clips/70/Connect",
                         "/composition/layers/2/video/effects/glow/amount", "/composition/tempocontroller/tempo",
                         "/composition/layers/1/video/effects/blur/effect/wobble", "composition/layers/1",
                         "/composition/columns/4/connect", "/foo/bar"};
  for (std::size_t i = 0; out.size() < 10000; ++i) out.push_back(typed[i % 8]);
  return out;
}

void BM_ParseAndIndex(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto doc = json::parse(text);
    CompositionModel m = parse_composition(*doc);
    benchmark::DoNotOptimize(m.nParams);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["params"] = static_cast<double>(parse_composition(*json::parse(text)).nParams);
}
BENCHMARK(BM_ParseAndIndex)->Unit(benchmark::kMillisecond);

void BM_JsonReadOnly(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text).ok());
}
BENCHMARK(BM_JsonReadOnly)->Unit(benchmark::kMillisecond);

void BM_IndexOnly(benchmark::State& state) {
  const json::Value doc = *json::parse(document_text());
  for (auto _ : state) benchmark::DoNotOptimize(composition_params(doc).size());
  state.counters["held"] = static_cast<double>(composition_params(doc).bytes_held());
}
BENCHMARK(BM_IndexOnly)->Unit(benchmark::kMillisecond);

void BM_Classify10k(benchmark::State& state) {
  const CompositionModel m = parse_composition(*json::parse(document_text()));
  const std::vector<std::string> list = addresses(m.params);
  for (auto _ : state)
    for (const std::string& a : list) benchmark::DoNotOptimize(classify_osc_address(a, &m).ok);
  state.counters["per_address_us"] = benchmark::Counter(static_cast<double>(list.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_Classify10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
