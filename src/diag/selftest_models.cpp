// Items on the Resolume composition reader and the separation model.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "diag/selftest.h"
#include "diag/selftest_signals.h"
#include "stems/segments.h"

namespace tavrik::diag {
namespace {

// Works in a larger buffer than its namesakes in the other items, for the long stems line; text
// beyond 319 bytes is cut.
template <class... A>
std::string format(const char* f, A... a) {
  char buf[320];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// Layer, clip and column names sit inside a "value" object, while the effects below carry their
// name as a plain string. The sample needs both shapes.
json::Value named(std::string_view name) { return json::Object{{"value", std::string(name)}}; }

// A composition in the shape Resolume's web interface returns.
json::Value sample_composition() {
  // Two effects share one name on purpose: the reader has to tell them apart, and composition_item
  // expects "strobe" and "strobe2".
  json::Array layer_effects{json::Object{{"name", "Strobe"}}, json::Object{{"name", "Strobe"}}};
  json::Object clip{{"name", named("Fire")}, {"connected", named("Connected")}};
  json::Object layer{{"name", named("FX")},
                     {"clips", json::Array{std::move(clip)}},
                     {"video", json::Object{{"effects", std::move(layer_effects)}}}};
  return json::Object{{"layers", json::Array{std::move(layer)}},
                      {"columns", json::Array{json::Object{{"name", named("DROP")}}}},
                      {"video", json::Object{{"effects", json::Array{json::Object{{"name", "Bloom"}}}}}}};
}

// Normalised correlation over the shorter of the two lengths. Loudness cancels out: a stem at half
// the level still gives 1, an unrelated one about 0, an inverted one -1. No time shift is searched
// for, so a delayed stem scores lower.
double match(const std::vector<float>& stem, const std::vector<float>& ref) {
  std::size_t n = std::min(stem.size(), ref.size());
  double cross = 0, ss = 0, rr = 0;
  for (std::size_t i = 0; i < n; ++i) {
    cross += static_cast<double>(stem[i]) * ref[i];
    ss += static_cast<double>(stem[i]) * stem[i];
    rr += static_cast<double>(ref[i]) * ref[i];
  }
  // The lower bound turns a silent stem into a match of 0 instead of 0 / 0.
  return cross / std::max(std::sqrt(ss * rr), 1e-12);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

ItemOutcome composition_item(const SelftestParts& parts) {
  // Calling an empty std::function would throw, so a build without the reader is reported as a
  // failed item instead.
  if (!parts.read_composition) return {false, "the composition reader is not in this build"};
  auto facts = parts.read_composition(sample_composition());
  if (!facts) return {false, facts.error()};
  const CompositionFacts& f = *facts;
  std::string names = debug_quoted_list(f.layer_effects);
  // The order, the lower case and the number on the second name all have to agree.
  bool passed = f.layer_effects == std::vector<std::string>{"strobe", "strobe2"} && f.columns == 1 &&
                f.composition_effects == 1;
  if (passed) return {true, "layer effects " + names + ", 1 column, 1 composition effect"};
  return {false, names + " " + std::to_string(f.columns) + " " + std::to_string(f.composition_effects)};
}

ItemOutcome stems_item(const StemsApi& stems) {
  // An unset find_model counts as a model that was not found. Once it returns a path, load,
  // separate and resample are called without such a test, so whoever sets find_model must set
  // these three too.
  std::optional<std::filesystem::path> path = stems.find_model ? stems.find_model() : std::nullopt;
  if (!path) return {false, "models/htdemucs.onnx not found next to the program"};
  auto t0 = std::chrono::steady_clock::now();
  if (auto err = stems.load(*path)) return {false, *err};
  double load_s = seconds_since(t0);
  StemsMix mix = stems_mix();
  unsigned workers = stems::separation_worker_count(std::thread::hardware_concurrency(), stems::total_memory_gib());
  t0 = std::chrono::steady_clock::now();
  // The mix is mono, so the same samples are passed as the left and the right channel.
  auto split = stems.separate(mix.mix, mix.mix, workers);
  const double split_s = seconds_since(t0);  // the split alone: unloading is not part of it
  // Unloading comes before the result is checked, so the model is also let go when the separation
  // returned an error.
  if (stems.unload) stems.unload();
  if (!split) return {false, split.error()};
  const auto& out = *split;
  // The highest index read below is 3, so four stems are enough to go on.
  if (out.size() < 4) return {false, "the separation gave " + std::to_string(out.size()) + " stems"};
  // The references are made at 44,100 Hz and the stems come at a lower rate, so each reference is
  // brought to the stem rate first; otherwise sample i would mean a different moment in each. The
  // indexes follow the model's order: 0 kick, 2 hat, 3 bass.
  double kick = match(out[0], stems.resample(mix.kick, kSignalRate, stems::kStemRate));
  double bass = match(out[3], stems.resample(mix.bass, kSignalRate, stems::kStemRate));
  double hat = match(out[2], stems.resample(mix.hat, kSignalRate, stems::kStemRate));
  std::string detail = format(
      "model loaded in %.1f s · 8 s of music split in %.1f s (%u threads) · kick %.2f · bass %.2f · hi-hat %.2f "
      "(match, 1 = perfect)",
      load_s, split_s, workers, kick, bass, hat);
  // The hat has the lower bar of 0.5. Snare, vocals and other are not judged, as the mix contains
  // none of them.
  return {kick > 0.8 && bass > 0.8 && hat > 0.5, detail};  // a NaN match fails
}

}  // namespace tavrik::diag
