#pragma once
// The engine's own steps of start-up and exit, put into the hook table.
#include "engine/engine_hooks.h"

namespace tavrik::lifecycle {

// Settings, the engine state and its publication; the quit flags of the exit.
void register_core_hooks(Hooks& h);

}  // namespace tavrik::lifecycle
