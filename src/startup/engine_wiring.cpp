/*
 * Fills the hook table that set-up and exit call through, and installs the services the engine
 * uses. Nothing is started here: the lambdas run later, when setup_hook or on_exit calls them.
 */
#include "startup/engine_wiring.h"

#include <unistd.h>

#include <cstdio>

#include "engine/engine_setup.h"
#include "engine/engine_state.h"
#include "engine/library_hooks.h"
#include "engine/schedule.h"
#include "engine/services.h"
#include "fire/fire_hooks.h"
#include "fire/midi_out.h"
#include "fire/osc_out.h"
#include "link/link_socket.h"
#include "link/pads_push.h"
#include "link/tc_link.h"
#include "resolume/resolume_hooks.h"
#include "stem_jobs/stems_worker.h"

namespace tavrik::lifecycle {

void register_engine_hooks(Hooks& h) {
  register_core_hooks(h);
  register_library_hooks(h);
  h.start_link = [](std::shared_ptr<UdpSocket> socket, const std::string& hello) {
    start_link_thread(engine_ref(), std::move(socket), hello);
  };
  h.send_bye = [] { send_link_bye(); };
  fire::register_fire_hooks(h);
  h.start_stems_worker = [] {
    // With no engine published yet this starts nothing, so the engine has to be built first.
    if (auto e = published_engine()) start_stems_worker(e);
  };
  install_stems_services();

  // The engine services of the modules in the program.
  static EngineServices services;
  services.rebuild_schedule = rebuild_schedule_now;
  services.open_midi_out = &fire::open_midi_out;
  services.push_pads_to_tc = &push_pads_to_tc_now;
  services.resolve_target_addr = [](const std::string& host, std::uint16_t port) { resolve_target_addr(host, port); };
  resolume::register_resolume_hooks(h, services);
  // Installed by address, which stays valid because services is static; by now the Resolume side
  // has had its turn to add to it.
  install_engine_services(&services);
}

}  // namespace tavrik::lifecycle
