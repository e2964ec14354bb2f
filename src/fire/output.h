#pragma once
// The live outputs: OSC datagrams and MIDI notes, and the release threads of
// test presses. Output failures drop the message silently.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/target_messages.h"

namespace tavrik {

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

// Ramps the float value of `ramp` from `from` to `to` over `hold_ms` (every
// 33 ms), then releases as osc_delayed_send_thread does.
void osc_float_ramp_thread(std::vector<OscMessage> release, std::string key,
                           std::optional<std::vector<OscMessage>> ramp, float from, float to, std::uint32_t hold_ms);

}  // namespace tavrik
