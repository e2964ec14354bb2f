#pragma once
// A module of the engine that names the firing side: what the layer check must catch.
#include "engine/engine_state.h"
#include "host/threads.h"
#include "fire/output.h"
