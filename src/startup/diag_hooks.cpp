/*
 * Connects the diagnostics to the console modes. register_diagnostics fills the shared self-test
 * parts with stem and composition functions, then stores both runners in console_modes(). The stem
 * functions share one model: load sets it, separate needs it and unload drops it.
 */
#include "startup/diag_hooks.h"

#include <atomic>
#include <memory>

#include "diag/rescheck.h"
#include "diag/selftest.h"
#include "engine/stem_model_slot.h"
#include "resparam/composition.h"
#include "startup/console.h"
#include "stems/resample.h"
#include "stems/segments.h"
#include "stems/stem_model.h"

namespace tavrik::startup {
namespace {

// The self-test loads the model on its own, outside the stems jobs' slot, and
// runs the separation without the stems worker (so no start hook).
void fill_stems_parts(diag::StemsApi& api) {
  // Static, so the lambdas below reach it without a capture and it lasts between their calls.
  static std::shared_ptr<const stems::StemModel> model;
  api.find_model = [] { return resolve_model_path(); };
  api.load = [](const std::filesystem::path& path) -> std::optional<std::string> {
    auto loaded = stems::load_stem_model(path);
    if (!loaded) return loaded.error();
    // Reached only on success: a failed load returns its error and leaves an earlier model in
    // place.
    model = *loaded;
    return std::nullopt;
  };
  api.separate = [](std::vector<float> left, std::vector<float> right,
                    unsigned workers) -> json::Result<std::vector<std::vector<float>>> {
    if (!model) return json::Result<std::vector<std::vector<float>>>::failure("no model loaded");
    // Nothing sets this flag, and the callback beside it does nothing.
    static const std::atomic<bool> never{false};
    return stems::separate_stems(*model, left, right, stems::kModelRate, workers, [](float) {}, never);
  };
  api.resample = [](const std::vector<float>& x, std::uint32_t from, std::uint32_t to) {
    return stems::resample_sinc(x, from, to);
  };
  api.unload = [] { model.reset(); };
}

}  // namespace

void register_diagnostics() {
  fill_stems_parts(diag::selftest_parts().stems);
  diag::selftest_parts().read_composition = [](const json::Value& doc) -> json::Result<diag::CompositionFacts> {
    const CompositionModel m = parse_composition(doc);
    diag::CompositionFacts f;
    // Only the first layer's effects are listed; a composition without layers leaves the list
    // empty.
    if (!m.layers.empty())
      for (const EffectEntry& e : m.layers.front().effects) f.layer_effects.push_back(e.osc);
    f.columns = m.columns.size();
    f.composition_effects = m.effects.size();
    return f;
  };
  console_modes().run_resolume_check = diag::run_resolume_check;
  console_modes().run_selftest = [] {
    // The parts are looked up when the self-test runs, not when this runner is stored.
    diag::SelftestResult r = diag::run_selftest(diag::selftest_parts());
    return SelftestReport{std::move(r.text), r.failed};
  };
}

}  // namespace tavrik::startup
