#pragma once
// Puts the program together: the start-up and exit entries of the engine, the
// firing side, the Tollix link and Resolume, and the services the engine calls.
#include "engine/engine_hooks.h"

namespace tavrik::lifecycle {

// Fills in the entries of the modules that are in the program.
void register_engine_hooks(Hooks& h);

}  // namespace tavrik::lifecycle
