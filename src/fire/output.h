#pragma once
// The live outputs: OSC datagrams and MIDI notes, the firing thread's outputs
// over them, and the release threads of presses from the page. Output
// failures drop the message silently.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/target_messages.h"

namespace tavrik {

struct FireSideItem;  // fire/fire_side.h

// A float ramp sends a step this often: 30 a second is smooth to the eye and
// light on the network.
inline constexpr double kRampStepS = 1.0 / 30.0;

// Where the firing thread's outputs go; tests record them.
class FireOutputs {
 public:
  virtual ~FireOutputs() = default;
  virtual bool osc(const OscMessage& msg);
  virtual void midi(std::string_view key, bool on, std::uint8_t velocity);
  virtual void side(FireSideItem item);
};

// The outputs of the program: send_osc, send_midi_note, send_fire_side_item.
FireOutputs& live_outputs();

// True when one UDP datagram was sent; false without a socket or a resolved
// destination (never waits for name resolution).
bool send_osc(const OscMessage& msg);

// A float ramp's value at fraction `f` of its hold, kept within 0..1.
float ramp_value(float from, float to, double f);
// One step of a ramp: `msg` with the single float `v`, null when not finite.
OscMessage ramp_step(const OscMessage& msg, float v);

// Note-on or note-off for a MIDI key text on the open output; nothing when the
// key does not parse or no port is open.
void send_midi_note(std::string_view key, bool on, std::uint8_t velocity);

// Sleeps `hold_ms`, sends the release messages, then a note-off for a
// non-empty key.
void osc_delayed_send_thread(std::vector<OscMessage> release, std::string key, std::uint32_t hold_ms);

// Ramps the float value of `ramp` from `from` to `to` over `hold_ms` (a step
// every kRampStepS), then releases as osc_delayed_send_thread does.
void osc_float_ramp_thread(std::vector<OscMessage> release, std::string key,
                           std::optional<std::vector<OscMessage>> ramp, float from, float to, std::uint32_t hold_ms);

}  // namespace tavrik
