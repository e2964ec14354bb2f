/*
 * Checks the rules that turn a MIDI message into something learnable. midi_control() decides
 * whether the bytes are a control, learn_control() matches it by port, kind and number against the
 * preset's shortcuts and derives the messages to send, and learn_result_value() writes the outcome
 * as JSON. midi_reach_value() covers the other direction: whether an output port is heard and
 * which notes are already mapped. Most tests are tables whose expected values are short texts, so
 * a failure shows the whole result.
 */
#include "resparam/learn_rules.h"

#include <gtest/gtest.h>

namespace tavrik {
namespace {

// Callers below dereference the result at once, so the bytes they pass must form a message that
// midi_control() accepts.
std::optional<MidiControl> control(std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> v(bytes);
  return midi_control(v);
}

TEST(LearnRules, WhichMessagesAreControls) {
  struct Case {
    // A control change counts even without its data bytes, which then read as 0. A note needs a
    // velocity from 1 to 127, so 0, 0x80 and a missing byte are ignored, as are the other message
    // types. The octave is the number divided by 12, less 1: 60 gives 5 - 1, so C4, and 127 gives
    // 10 - 1 with 7 left over, so G9.
    std::vector<std::uint8_t> bytes;
    const char* name;  // empty: ignored
  } cases[] = {
      {{0xB1, 7, 64}, "CC 7"},     {{0xB0}, "CC 0"},        {{0x90, 60, 100}, "Note 60 (C4)"},
      {{0x90, 0, 1}, "Note 0 (C-1)"}, {{0x9F, 127, 1}, "Note 127 (G9)"},
      {{0x90, 60, 0}, ""},          {{0x90, 60, 0x80}, ""}, {{0x90, 60}, ""},    {{0x80, 60, 64}, ""},
      {{0xC0, 3}, ""},              {{0xE0, 0, 64}, ""},    {{0xF8}, ""},         {{0x40, 1, 2}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const std::optional<MidiControl> m = midi_control(c.bytes);
    // An ignored message compares as the empty name.
    EXPECT_EQ(m ? m->message_name : "", c.name);
  }
  // The low four bits of the status byte count channels from 0, so 0xB1 is channel 2.
  EXPECT_EQ(control({0xB1, 7, 64})->channel, 2);
}

TEST(LearnRules, PortNames) {
  struct Case {
    // What remains is ASCII letters and digits in lower case. A prefix of one or two digits and a
    // hyphen is removed first, whereas in "1234-x" the digits stay and just the hyphen goes. The
    // accented letter is outside ASCII and vanishes.
    const char* name;
    const char* want;
  } cases[] = {
      {"  ", ""}, {"12-", ""}, {"-Foo", "foo"}, {"1234-x", "1234x"}, {"2- Faders", "faders"},
      {" APC mini: Port 1 ", "apcminiport1"}, {"Élan", "lan"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_port_name(c.name), c.want) << c.name;
  EXPECT_TRUE(port_names_match("2- Faders", "Faders"));
  // After normalizing, one name may continue where the other ends: "apcminimidi1" matches
  // "apcmini".
  EXPECT_TRUE(port_names_match("APC mini MIDI 1", "APC mini"));
  // Both names normalize to nothing, and an empty name matches no port, not even another empty
  // one.
  EXPECT_FALSE(port_names_match("  ", "  "));
  EXPECT_FALSE(port_names_match("Pads", "Keys"));
}

// The defaults fit the controls used below: port "Pads", channel 1, number 7. A test changes a
// single field to break the match. An option of -1 means that no option is chosen.
MidiShortcut shortcut(std::string path, std::string type, std::string kind, std::uint32_t behaviour = 0,
                      std::int32_t option = -1, std::int32_t choices = 0) {
  MidiShortcut s;
  s.device = "Pads";
  s.path = std::move(path);
  s.node_type = std::move(type);
  s.kind = std::move(kind);
  s.behaviour = behaviour;
  s.option_index = option;
  s.choices = choices;
  s.channel = 1;
  s.number = 7;
  return s;
}

// Gives the mode, the number of mapped shortcuts, then each message as kind(press/release). "flash
// 1 hold(0/1)" is one shortcut that sends 0 on press and 1 on release; nothing after the slash
// means that release sends nothing.
std::string describe(const LearnOutcome& o) {
  std::string s = o.mode + " " + std::to_string(o.mapped);
  for (const TargetMsg& m : o.msgs) {
    s += " " + m.kind + "(";
    for (const OscArg& a : m.args) s += json::to_text(a.value);
    s += "/";
    for (const OscArg& a : m.upArgs) s += json::to_text(a.value);
    s += ")";
  }
  return s;
}

TEST(LearnRules, LearnedMessagesByNodeType) {
  const MidiControl cc = *control({0xB0, 7, 64});
  const MidiControl note = *control({0x90, 7, 64});
  struct Case {
    // The node type picks the message, and the behaviour bits and the control refine it. A boolean
    // toggles, but with 0x400 it holds, and 0xC00 swaps the two values. A choice is set if an
    // option is given, else it steps, by 0 when there is just one choice. An event needs a note,
    // or the 0x004 bit with a CC; a range needs a CC. Shortcuts that yield no message still count
    // as mapped.
    MidiShortcut s;
    const MidiControl* c;
    const char* want;
  } cases[] = {
      {shortcut("/composition/layers/1/clear", "ParamEvent", "cc"), &cc, "trigger 1"},
      {shortcut("/composition/layers/1/clear", "ParamEvent", "cc", 0x004), &cc, "trigger 1 event(1/0)"},
      {shortcut("/composition/layers/1/clips/2/connect", "ParamEvent", "note"), &note, "trigger 1 clip(1/0)"},
      {shortcut("/composition/layers/1/bypassed", "RangedParam[bool]", "note", 0x400), &note, "flash 1 hold(1/0)"},
      {shortcut("/composition/layers/1/bypassed", "Param[Bool]", "note", 0xC00), &note, "flash 1 hold(0/1)"},
      {shortcut("/composition/layers/1/solo", "ParamBoolean[bool]", "note"), &note, "trigger 1 toggle(1/)"},
      {shortcut("/composition/layers/1/blend", "ParamChoice", "note", 0, 2, 5), &note, "trigger 1 set(2/)"},
      {shortcut("/composition/layers/1/blend", "ParamChoice", "note", 0, -1, 5), &note, "trigger 1 step(1/)"},
      {shortcut("/composition/layers/1/blend", "ParamChoice", "note", 0, -1, 1), &note, "trigger 1 step(0/)"},
      {shortcut("/composition/layers/1/video/opacity", "ParamRange", "note"), &note, "trigger 1"},
      {shortcut("/composition/layers/1/video/opacity", "ParamRange", "cc"), &cc, "float 1 range(1.0/)"},
      {shortcut("/application/ui/zoom", "ParamRange", "cc"), &cc, "trigger 1"},
      {shortcut("/composition/x", "ParamText", "cc"), &cc, "trigger 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(learn_control(*c.c, "Pads", {c.s})), c.want) << c.s.path;

  // Repeats in another letter case give one message; other ports and numbers do not match.
  MidiShortcut other_port = shortcut("/composition/y", "ParamEvent", "note");
  other_port.device = "Keys";
  MidiShortcut other_number = shortcut("/composition/z", "ParamEvent", "note");
  other_number.number = 8;
  const LearnOutcome o = learn_control(note, "2- Pads",
                                       {shortcut("/composition/Layers/1/Clear", "ParamEvent", "note"),
                                        shortcut("/composition/layers/1/clear", "ParamEvent", "note"), other_port,
                                        other_number});
  // Both repeats count as mapped although they share one message, which keeps the spelling of the
  // first.
  EXPECT_EQ(describe(o), "trigger 2 event(1/0)");
  EXPECT_EQ(o.msgs[0].address, "/composition/Layers/1/Clear");
  EXPECT_EQ(o.name, "Pads · Note 7 (G-1)");
}

TEST(LearnRules, NamesAndResult) {
  MidiShortcut s = shortcut("/composition/layers/1/video/opacity", "ParamRange", "cc");
  s.device = "Faders";
  s.channel = 2;
  const MidiControl cc = *control({0xB1, 7, 64});
  const LearnOutcome o = learn_control(cc, "2- Faders", {s});
  // The channel is part of the name here; on channel 1, as in the test above, it is left out.
  EXPECT_EQ(o.name, "Faders · CC 7 · ch2");
  ActiveMidiPreset preset;
  preset.app = "Resolume Arena";
  preset.preset = "Live";
  preset.shortcuts = {s};
  // Comparing the whole text pins the set of keys and their order. port keeps the name as it was
  // passed in, while device goes without the "2- " prefix.
  EXPECT_EQ(json::to_text(learn_result_value(o, cc, "2- Faders", preset)),
            R"({"app":"Resolume Arena","ch":2,"device":"Faders","error":"","kind":"cc","mapped":1,"mode":"float",)"
            R"("msgs":[{"address":"/composition/layers/1/video/opacity","args":[{"type":"float","value":1.0}],)"
            R"("choices":0,"kind":"range","upArgs":[]}],"name":"Faders · CC 7 · ch2","num":7,"port":"2- Faders",)"
            R"("preset":"Live"})");
  const LearnOutcome none = learn_control(cc, "Other", {});
  EXPECT_EQ(json::to_text(*learn_result_value(none, cc, "Other", ActiveMidiPreset{}).get("error")), R"("no MIDI map")");
}

TEST(LearnRules, MidiReach) {
  ActiveMidiPreset midi;
  midi.app = "Resolume Arena";
  midi.inputs = {"Tavrik Out", "APC"};
  MidiShortcut a = shortcut("/composition/layers/1/clear", "ParamEvent", "note");
  a.device = "Tavrik Out";
  MidiShortcut same = a;  // the same key and control again
  MidiShortcut other = a;
  other.path = "/composition/layers/2/clear";
  // Has the same channel and number as the notes, so it would land under the same key if the kind
  // were ignored.
  MidiShortcut cc = a;
  cc.kind = "cc";
  cc.path = "/composition/cc";
  MidiShortcut elsewhere = a;
  elsewhere.device = "APC";
  elsewhere.path = "/composition/apc";
  midi.shortcuts = {a, same, other, cc, elsewhere};
  struct Case {
    bool on;
    const char* port;
    bool with_app;
    std::vector<std::string> inputs;
    // heard has three states: it is null when neither app nor inputs are known, and false when
    // known inputs lack the port. The key "n:1:7" is note, channel, number; it lists the paths
    // once each, so the repeated shortcut adds nothing. Being switched off, or a port that is
    // empty or matches no shortcut, leaves mapped empty.
    const char* heard_and_mapped;
  } cases[] = {
      {true, "Tavrik Out", true, {"Tavrik Out"},
       R"(true {"n:1:7":["/composition/layers/1/clear","/composition/layers/2/clear"]})"},
      {false, "Tavrik Out", true, {"Tavrik Out"}, "false {}"},
      {true, "", true, {"Tavrik Out"}, "false {}"},
      {true, "Other Port", true, {"Tavrik Out"}, "false {}"},
      {true, "Tavrik Out", false, {}, R"(null {"n:1:7":["/composition/layers/1/clear","/composition/layers/2/clear"]})"},
      {true, "Tavrik Out", false, {"Keys"}, R"(false {"n:1:7":["/composition/layers/1/clear","/composition/layers/2/clear"]})"},
  };
  for (const Case& c : cases) {
    ActiveMidiPreset m = midi;
    // An empty app stands for having no application to ask; the shortcuts stay, so mapped is still
    // filled in those rows.
    if (!c.with_app) m.app.clear();
    m.inputs = c.inputs;
    const json::Value v = midi_reach_value(c.on, c.port, m);
    EXPECT_EQ(json::to_text(*v.get("heard")) + " " + json::to_text(*v.get("mapped")), c.heard_and_mapped)
        << c.port << " " << c.on;
  }
  // App and inputs are unknown here too, yet heard is false and not null, because an output that
  // is off settles the question first.
  EXPECT_EQ(json::to_text(midi_reach_value(false, "", ActiveMidiPreset{})),
            R"({"app":"","heard":false,"inputs":[],"mapped":{},"midiOut":false,"port":""})");
}

}  // namespace
}  // namespace tavrik
