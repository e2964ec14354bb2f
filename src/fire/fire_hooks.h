#pragma once
// Start-up and exit entries of the firing side.
#include "engine/engine_hooks.h"

namespace tavrik::fire {

// Fills open_midi_out, start_fire_side, start_fire, start_ui_clock,
// fire_acknowledged and close_midi_out.
void register_fire_hooks(lifecycle::Hooks& h);

}  // namespace tavrik::fire
