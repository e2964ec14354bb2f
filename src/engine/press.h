#pragma once
// One target of one pad made ready for the firing side.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/target_messages.h"
#include "model/pad.h"

namespace tavrik {

class EngineState;

// The messages that a float pad sends again and again while it is held, each
// with one float argument set to the current value (stored as float 0.0).
struct FloatRamp {
  std::vector<OscMessage> msgs;
  float from = 0.0f;
  float to = 0.0f;
  friend bool operator==(const FloatRamp&, const FloatRamp&) = default;
};

// Everything the firing side needs to press one target and release it.
struct ScheduledPress {
  std::string key;
  std::vector<OscMessage> press;
  std::vector<OscMessage> release;
  std::string label;
  std::string pad;
  std::string color;
  std::optional<FloatRamp> ramp;
  std::uint32_t holdMs = 0;
  std::uint8_t velocity = 127;
  friend bool operator==(const ScheduledPress&, const ScheduledPress&) = default;
};

// A pad's hold lies between these, in milliseconds.
inline constexpr std::uint32_t kMinHoldMs = 20;
inline constexpr std::uint32_t kMaxHoldMs = 60000;
std::uint32_t clamp_hold(std::uint32_t ms);

// The press of `target` on `pad` held for `hold_ms` (the pad's mode decides
// how much of it counts). Takes the engine's composition lock; the caller
// must not hold it.
ScheduledPress build_presses_for_pad(EngineState& engine, const Pad& pad, const Target& target,
                                     const Settings& settings, const TcState& tc, std::uint32_t hold_ms);

// The messages that a trigger press of `target` sends at its release; for
// callers that already hold the composition lock (`comp` may be null).
std::vector<OscMessage> build_target_presses(const Target& target, const Settings& settings, const TcState& tc,
                                             const CompositionModel* comp);

// The same, taking the engine's composition lock for the call.
std::vector<OscMessage> build_target_presses_locked(EngineState& engine, const Target& target,
                                                    const Settings& settings, const TcState& tc);

}  // namespace tavrik
