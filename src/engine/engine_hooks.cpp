/*
 * Fills the hook table from the core, library and fire modules, and installs the service table
 * with the schedule rebuild and the MIDI output opener.
 */
#include "engine/engine_hooks.h"

#include "engine/engine_setup.h"
#include "engine/library_hooks.h"
#include "engine/schedule.h"
#include "engine/services.h"
#include "fire/fire_hooks.h"
#include "fire/midi_out.h"
#include "host/env.h"

namespace tavrik::lifecycle {

Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

void register_engine_hooks(Hooks& h) {
  register_core_hooks(h);
  register_library_hooks(h);
  h.link_port = [] { return host::env_port("TAVRIK_TC_PORT", 47404); };
  fire::register_fire_hooks(h);

  // The engine services of the modules in the program.
  static EngineServices services;
  // The table is static because install_engine_services gets its address, which must stay valid
  // after this function returns.
  services.rebuild_schedule = rebuild_schedule_now;
  services.open_midi_out = &fire::open_midi_out;
  install_engine_services(&services);
}

}  // namespace tavrik::lifecycle
