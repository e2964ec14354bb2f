/*
 * Connects the Resolume code to the engine by filling hook and service tables with functions,
 * through which the poller, the preferences and the address lookups are reached.
 */
#include "resolume/resolume_hooks.h"



#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "host/threads.h"
#include "resolume/probe.h"
#include "engine/services.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "resparam/composition.h"
#include "resparam/lookup.h"
#include "resparam/recognize.h"

namespace tavrik::resolume {

bool start_resolume_poller(std::shared_ptr<EngineState> engine) {
  // The thread body holds its own shared_ptr because the loop never returns and uses the engine by
  // reference throughout.
  return host::start_long_lived("tavrik-resolume", [engine] { resolume_status_loop(*engine); });
}

void register_resolume_hooks(lifecycle::Hooks& hooks, EngineServices& services) {
  hooks.scan_shortcut_presets = &shortcut_catalogue_thread;
  // engine_ref() is called when the hook runs, not at registration.
  hooks.start_resolume_poller = [] { start_resolume_poller(engine_ref()); };
  services.read_resolume_prefs = &read_resolume_prefs;
  services.lookup_param_kind = [](std::string_view address) { return lookup_param_by_address(address).ptype; };
  services.classify_param_kind = [](std::string_view address, const CompositionModel* comp) {
    return classify_osc_address(address, comp).param.ptype;
  };
}

}  // namespace tavrik::resolume
