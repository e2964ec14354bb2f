/*
 * Connects the lifecycle's hooks to the firing side's start and stop functions.
 */
#include "fire/fire_hooks.h"

#include "engine/engine_state.h"
#include "engine/slots.h"
#include "engine/status_snapshot.h"
#include "fire/fire_side.h"
#include "fire/firing.h"
#include "fire/midi_out.h"
#include "fire/page_clock.h"

namespace tavrik::fire {

// The hooks that need the engine call engine_ref() when they run, not here, so registering does
// not itself ask for an engine.
void register_fire_hooks(lifecycle::Hooks& h) {
  h.open_midi_out = [] {
    std::shared_ptr<EngineState> e = engine_ref();
    open_midi_out(*e, e->settings.copy());
  };
  h.start_fire_side = [] { start_fire_side(engine_ref()); };
  h.start_fire = [] { start_fire(engine_ref()); };
  h.start_ui_clock = [] { start_ui_clock(engine_ref(), &engine_status_json); };
  h.fire_acknowledged = [] { return fire_ack().load(); };
  h.close_midi_out = [] { close_midi_out(); };
}

}  // namespace tavrik::fire
