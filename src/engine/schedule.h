#pragma once
// Building the firing schedule from the songs' pads and analyses.
#include <cstdint>
#include <string>

#include "engine/target_messages.h"

namespace tavrik {

class EngineState;

// Builds the schedule from scratch and publishes it with a new generation.
// Rebuilds run one at a time; any thread may call it holding no engine lock.
// In Tollix mode the time base is Tollix's frame rate as given (not rounded),
// the same rate the show clock counts in.
void rebuild_schedule_now(EngineState& engine);

// kTempoResyncAddress with one int argument `value`.
OscMessage resync_osc_message(const std::string& host, std::uint16_t port, std::uint64_t value);

}  // namespace tavrik
