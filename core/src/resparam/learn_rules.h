#pragma once
// The rules of MIDI learning: which incoming messages are controls, how a
// control matches the shortcuts of Resolume's active MIDI preset, and the
// learned messages and pad mode they give. Also the port-name comparison.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/osc_arg.h"
#include "resparam/shortcut_blocks.h"

namespace tavrik {

// A control change, or a note-on with a velocity above 0.
struct MidiControl {
  std::string kind;  // "cc" or "note"
  std::uint8_t channel = 1;
  std::uint8_t number = 0;
  std::string message_name;  // "CC 7", "Note 60 (C4)"
};

// Nothing for every other message (note off, velocity 0, program change, clock ...).
std::optional<MidiControl> midi_control(std::span<const std::uint8_t> bytes);

// One datagram of the UDP test input: "@" + port name + a zero byte + up to
// three MIDI bytes, or up to three MIDI bytes from the port "UDP Test".
inline constexpr std::string_view kTestInputPortName = "UDP Test";

struct TestDatagram {
  std::string_view port;  // raw bytes; the caller makes them UTF-8
  std::string_view midi;  // one to three bytes
};
// Nothing for a named datagram without its zero byte, or one without MIDI bytes.
std::optional<TestDatagram> parse_test_datagram(std::string_view datagram);

// What one control learned from the preset.
struct LearnOutcome {
  std::string device;  // of the first matching shortcut, else the port name
  std::string name;    // "Pads · CC 7 · ch2"
  std::vector<TargetMsg> msgs;
  std::string mode;    // "trigger", "flash" or "float"
  std::uint32_t mapped = 0;
};

LearnOutcome learn_control(const MidiControl& control, std::string_view port, const std::vector<MidiShortcut>& shortcuts);

// The "midi-learned" payload of a learned control.
json::Value learn_result_value(const LearnOutcome& o, const MidiControl& control, std::string_view port,
                               const ActiveMidiPreset& preset);

// Trimmed, a short "2- " number prefix dropped, ASCII lower-cased, letters and digits only.
std::string normalize_port_name(std::string_view name);
// Equal, or one contains the other, after normalising; never for an empty one.
bool port_names_match(std::string_view a, std::string_view b);

// The answer of midi_reach: whether Resolume hears the MIDI output port
// `port` (on: MIDI output is switched on), and which controls each of its
// note keys drives in the active preset.
json::Value midi_reach_value(bool on, const std::string& port, const ActiveMidiPreset& midi);

TargetMsg build_target_msg(const MidiShortcut& s, std::string kind, std::vector<OscArg> args,
                           std::vector<OscArg> up_args);

}  // namespace tavrik
