#pragma once
// Pure code that names the engine: what the layer check must catch.
#include "engine/engine_state.h"
