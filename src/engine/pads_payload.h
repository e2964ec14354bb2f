#pragma once
// What Tollix is told of the pads: for every MIDI key a press report can
// carry, the pad's name, colour, press kind and what its target sends.
#include "json/value.h"

namespace tavrik {

class EngineState;

// The "/pads" body: {"app", "midiPort", "pads", "sync"}.
json::Value build_pad_presses(EngineState& engine);

}  // namespace tavrik
