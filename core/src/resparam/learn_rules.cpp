/*
 * Finds the shortcuts that a received MIDI message drives and derives the messages a pad must send
 * for the same effect. A datagram is split into port and MIDI bytes, the bytes are read as a
 * control, and the control is matched against the shortcuts by kind, channel, number and port
 * name; the outcome is then written as JSON. The reach report relies on the same loose port
 * comparison to list the notes a port can play. Nothing is kept between calls.
 */
#include "resparam/learn_rules.h"

#include <algorithm>
#include <array>

#include "resparam/recognize.h"
#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

// Separate bits, tested one by one; the inverted bit is looked at only when the hold bit is set.
constexpr std::uint32_t kBehaviourTrigger = 0x004;
constexpr std::uint32_t kBehaviourHold = 0x400;
constexpr std::uint32_t kBehaviourInverted = 0x800;

std::string note_name(std::uint8_t n) {
  static constexpr std::array<const char*, 12> kNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // Note 60 gives remainder 0 and octave 60 / 12 - 1, so "C4"; note 0 is "C-1".
  return std::string(kNames[n % 12]) + std::to_string(n / 12 - 1);
}

// The learned message of one matching shortcut, or nothing.
std::optional<TargetMsg> shortcut_message(const MidiShortcut& s) {
  if (!s.path.starts_with("/composition/")) return std::nullopt;
  const bool continuous = s.kind == "cc" || s.kind == "pb";
  const std::string& type = s.node_type;
  if (type == "ParamEvent") {
    // A controller or pitch bend fires an event only when its shortcut has the trigger or hold
    // bit; a note needs neither.
    if (continuous && !(s.behaviour & (kBehaviourTrigger | kBehaviourHold))) return std::nullopt;
    // Both tests are needed: a column's "/connect" has no "/clips/" in its path and stays an
    // "event".
    const bool clip = s.path.ends_with("/connect") && s.path.find("/clips/") != std::string::npos;
    return build_target_msg(s, clip ? "clip" : "event", {int_arg(1)}, {int_arg(0)});
  }
  // Found anywhere in the type name, and tested before the choice and range types, so a type
  // containing "[bool]" never reaches those.
  if (ascii_lower(type).find("[bool]") != std::string::npos) {
    if (s.behaviour & kBehaviourHold) {
      const bool inverted = s.behaviour & kBehaviourInverted;
      // A normal hold sends 1 on press and 0 on release; an inverted one swaps the two.
      return build_target_msg(s, "hold", {int_arg(inverted ? 0 : 1)}, {int_arg(inverted ? 1 : 0)});
    }
    return build_target_msg(s, "toggle", {int_arg(1)}, {});
  }
  if (type.starts_with("ParamChoice")) {
    if (s.option_index >= 0) return build_target_msg(s, "set", {int_arg(s.option_index)}, {});
    // Without a fixed option the control steps through the choices; the argument is 1 only when
    // there are at least two to step between.
    return build_target_msg(s, "step", {int_arg(s.choices >= 2 ? 1 : 0)}, {});
  }
  if (type.starts_with("ParamRange") || type.starts_with("RangedParam")) {
    // A range follows a moving control, so a note shortcut on one yields no message.
    if (!continuous) return std::nullopt;
    return build_target_msg(s, "range", {float_arg(1.0)}, {});
  }
  return std::nullopt;
}

// One message of another kind is enough to rule out "float", so a range with a hold gives "flash".
// An empty list gives "trigger".
std::string pad_mode(const std::vector<TargetMsg>& msgs) {
  bool all_range = !msgs.empty(), any_hold = false;
  for (const TargetMsg& m : msgs) {
    all_range = all_range && m.kind == "range";
    any_hold = any_hold || m.kind == "hold";
  }
  return all_range ? "float" : any_hold ? "flash" : "trigger";
}

}  // namespace

std::optional<MidiControl> midi_control(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t status = bytes[0];
  // Accepts channel messages only: bytes below 0x80 are data and those from 0xF0 up are system
  // messages.
  if (status < 0x80 || status >= 0xF0) return std::nullopt;
  MidiControl c;
  // The low four bits hold channels 0 to 15, reported as 1 to 16: 0x90 is channel 1.
  c.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
  c.number = bytes.size() > 1 ? static_cast<std::uint8_t>(bytes[1] & 0x7F) : 0;
  if ((status & 0xF0) == 0xB0) {
    c.kind = "cc";
    c.message_name = "CC " + std::to_string(c.number);
    return c;
  }
  // In MIDI a note-on with velocity 0 means note-off, so it is not taken as a press. Note-offs,
  // pitch bends and other channel messages end in nothing.
  if ((status & 0xF0) == 0x90 && bytes.size() == 3 && (bytes[2] & 0x7F) != 0) {
    c.kind = "note";
    c.message_name = "Note " + std::to_string(c.number) + " (" + note_name(c.number) + ")";
    return c;
  }
  return std::nullopt;
}

std::optional<TestDatagram> parse_test_datagram(std::string_view d) {
  TestDatagram out{kTestInputPortName, d};
  // The named form is "@", the port name, a zero byte, then the MIDI bytes. Anything else is MIDI
  // as a whole and keeps the default port; a missing zero byte refuses the datagram.
  if (d.size() >= 2 && d[0] == '@') {
    const std::size_t zero = d.find('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    out.port = d.substr(1, zero - 1);
    out.midi = d.substr(zero + 1);
  }
  out.midi = out.midi.substr(0, 3);
  if (out.midi.empty()) return std::nullopt;
  return out;
}

LearnOutcome learn_control(const MidiControl& control, std::string_view port,
                           const std::vector<MidiShortcut>& shortcuts) {
  LearnOutcome o;
  o.device = std::string(port);
  bool first = true;
  for (const MidiShortcut& s : shortcuts) {
    if (s.kind != control.kind || s.channel != control.channel || s.number != control.number ||
        !port_names_match(port, s.device))
      continue;
    // Counts every matching shortcut, even one that yields no message or a repeated address, so
    // `mapped` can exceed the number of messages.
    ++o.mapped;
    // The first match supplies the device name; with no match the port name stays.
    if (first) o.device = s.device;
    first = false;
    std::optional<TargetMsg> m = shortcut_message(s);
    if (!m) continue;
    bool repeated = false;
    // Addresses differing only in ASCII case are one target, and the first shortcut's message is
    // kept.
    for (const TargetMsg& kept : o.msgs) repeated = repeated || ascii_iequal(kept.address, m->address);
    if (!repeated) o.msgs.push_back(std::move(*m));
  }
  o.name = o.device + " · " + control.message_name;
  // Channel 1 goes unmarked; controller 7 on channel 2 ends in "CC 7 · ch2".
  if (control.channel != 1) o.name += " · ch" + std::to_string(control.channel);
  o.mode = pad_mode(o.msgs);
  return o;
}

json::Value learn_result_value(const LearnOutcome& o, const MidiControl& control, std::string_view port,
                               const ActiveMidiPreset& preset) {
  std::string error;
  // The preset's error is passed on only when there are no shortcuts; otherwise the field stays
  // empty.
  if (preset.shortcuts.empty()) error = preset.error ? *preset.error : "no MIDI map";
  return json::Object{{"app", preset.app},         {"ch", control.channel},  {"device", o.device},
                      {"error", error},            {"kind", control.kind},   {"mapped", o.mapped},
                      {"mode", o.mode},            {"msgs", target_msgs_to_value(o.msgs)}, {"name", o.name},
                      {"num", control.number},     {"port", std::string(port)}, {"preset", preset.preset}};
}

// Drops a leading number of one to three digits with its dash, then keeps only ASCII letters and
// digits in small form: "2- My Pad" becomes "mypad". A name without such characters becomes empty.
std::string normalize_port_name(std::string_view name) {
  std::string_view t = trim_unicode(name);
  const std::size_t dash = t.find('-');
  if (dash >= 1 && dash <= 3 && dash != std::string_view::npos) {
    bool digits = true;
    for (std::size_t i = 0; i < dash; ++i) digits = digits && t[i] >= '0' && t[i] <= '9';
    if (digits) t.remove_prefix(dash + 1);
  }
  std::string out;
  for (char c : t) {
    const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= '0' && l <= '9') || (l >= 'a' && l <= 'z')) out += l;
  }
  return out;
}

bool port_names_match(std::string_view a, std::string_view b) {
  const std::string x = normalize_port_name(a), y = normalize_port_name(b);
  // An empty text is found inside every other, so without this test a nameless port would match
  // all devices.
  if (x.empty() || y.empty()) return false;
  // Containment either way counts, so "Pad" matches "Pad MIDI 1".
  return x == y || x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

json::Value midi_reach_value(bool on, const std::string& port, const ActiveMidiPreset& midi) {
  const bool playing = on && !port.empty();
  bool matched = false;
  for (const std::string& input : midi.inputs) matched = matched || port_names_match(port, input);
  // Without a settings folder and without inputs nothing tells whether Resolume listens.
  json::Value heard(false);
  // Three answers: null when it cannot be told, false when nothing is being sent, otherwise
  // whether an input matches the port.
  if (playing) heard = midi.app.empty() && midi.inputs.empty() ? json::Value(nullptr) : json::Value(matched);
  json::Object mapped;
  if (playing) {
    for (const MidiShortcut& s : midi.shortcuts) {
      if (s.kind != "note" || !port_names_match(port, s.device)) continue;
      // Channel 1, note 60 gives the key "n:1:60"; shortcuts sharing it collect their paths in one
      // list, each path once.
      const std::string key = "n:" + std::to_string(s.channel) + ":" + std::to_string(s.number);
      if (!mapped.contains(key)) mapped.set(key, json::Array{});
      json::Array& paths = mapped.find(key)->as_array();
      if (std::find(paths.begin(), paths.end(), json::Value(s.path)) == paths.end()) paths.push_back(s.path);
    }
  }
  json::Array inputs;
  for (const std::string& i : midi.inputs) inputs.push_back(i);
  return json::Object{{"app", midi.app},          {"heard", heard},   {"inputs", std::move(inputs)},
                      {"mapped", std::move(mapped)}, {"midiOut", on}, {"port", port}};
}

TargetMsg build_target_msg(const MidiShortcut& s, std::string kind, std::vector<OscArg> args,
                           std::vector<OscArg> up_args) {
  // A negative choice count is stored as 0.
  return TargetMsg{s.path, std::move(args), std::move(up_args), std::move(kind), s.choices < 0 ? 0 : s.choices};
}

}  // namespace tavrik
