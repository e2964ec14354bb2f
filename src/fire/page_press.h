#pragma once
// A press of one target now, for the page: the press goes out at once, the
// release follows on a short-lived thread of its own.
#include <cstdint>
#include <optional>

#include "json/value.h"
#include "model/pad.h"
#include "model/target.h"

namespace tavrik {

class EngineState;

// The hold of a test press: `flash_ms` when given, else the pad's own hold,
// or 60 ms without a pad; at most a pad's longest hold (also without a pad),
// and at least a pad's shortest with a pad.
std::uint32_t test_hold_ms(std::optional<std::uint32_t> flash_ms, const Pad* pad);

// Presses `target` alone, or as `pad` would press it, and holds it for
// `flash_ms` (the pad's own hold, or 60 ms without a pad, when not given).
// Gives {"osc": the press messages, "sent": how many went out}.
json::Value test_target_press(EngineState& engine, const Target& target, std::optional<std::uint32_t> flash_ms,
                              const std::optional<Pad>& pad);

}  // namespace tavrik
