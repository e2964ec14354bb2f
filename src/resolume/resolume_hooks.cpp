#include "resolume/resolume_hooks.h"

#include <unistd.h>

#include <cstdio>

#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "host/threads.h"
#include "resolume/probe.h"
#include "diag/selftest.h"
#include "engine/services.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "resparam/composition.h"
#include "resparam/lookup.h"
#include "resparam/recognize.h"

namespace tavrik::resolume {

void register_resolume_hooks(lifecycle::Hooks& hooks, EngineServices& services) {
  hooks.scan_shortcut_presets = &shortcut_catalogue_thread;
  hooks.start_resolume_poller = [] {
    std::shared_ptr<EngineState> engine = engine_ref();
    std::string err;
    if (!host::start_thread("tavrik-resolume", host::kDefaultStack, [engine] { resolume_status_loop(*engine); },
                            &err)) {
      std::fprintf(stderr, "failed to spawn thread: %s\n", err.c_str());
      std::fflush(stderr);
      _exit(101);
    }
  };
  services.read_resolume_prefs = &read_resolume_prefs;
  services.lookup_param_kind = [](std::string_view address) { return lookup_param_by_address(address).ptype; };
  services.classify_param_kind = [](std::string_view address, const CompositionModel* comp) {
    return classify_osc_address(address, comp).param.ptype;
  };
  diag::selftest_parts().read_composition = [](const json::Value& doc) -> json::Result<diag::CompositionFacts> {
    const CompositionModel m = parse_composition(doc);
    diag::CompositionFacts f;
    if (!m.layers.empty())
      for (const EffectEntry& e : m.layers.front().effects) f.layer_effects.push_back(e.osc);
    f.columns = m.columns.size();
    f.composition_effects = m.effects.size();
    return f;
  };
}

}  // namespace tavrik::resolume
