#include "resolume/resolume_hooks.h"

#include "engine/engine_hooks.h"
#include "engine/services.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "resparam/lookup.h"

namespace tavrik::resolume {

void register_resolume_hooks(lifecycle::Hooks& hooks, EngineServices& services) {
  hooks.scan_shortcut_presets = &shortcut_catalogue_thread;
  services.read_resolume_prefs = &read_resolume_prefs;
  services.lookup_param_kind = [](std::string_view address) { return lookup_param_by_address(address).ptype; };
}

}  // namespace tavrik::resolume
