// A composition of 20 layers of 50 clips with 30 effects (two on each of the
// first 15 layers): reading the document into the model with its parameter
// index, and classifying 10,000 addresses against that index. Fresh memory
// costs a fault per page at first touch; the loops that read one text again
// and again reuse the pages of the last pass where the allocator kept them.
#include <benchmark/benchmark.h>
#include <malloc.h>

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

// As the probe reads each answer: the text arrives in a buffer of its own and
// is dropped once read, the document once indexed, and the model stays until
// the next one replaces it. With argument 1 the allocator then returns what is
// free, as the probe has it do, so that every read starts on fresh pages.
void BM_ParseAndIndexAsProbe(benchmark::State& state) {
  const std::string& text = document_text();
  const bool trim = state.range(0) != 0;
  CompositionModel held;
  for (auto _ : state) {
    CompositionModel m;
    {
      std::string body = text;
      const auto doc = json::parse(body);
      std::string().swap(body);
      m = parse_composition(*doc);
    }
    if (trim) malloc_trim(0);
    held = std::move(m);
  }
  benchmark::DoNotOptimize(held.nParams);
}
BENCHMARK(BM_ParseAndIndexAsProbe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
