#pragma once
// The engine's whole status as one JSON object for the page.
#include "json/value.h"

namespace tavrik {

class EngineState;

json::Value engine_status_json(EngineState& engine);

}  // namespace tavrik
