// Fuzzes the MIDI learning input: any test datagram, and the MIDI bytes in it,
// must be taken apart within its bounds, and a control must give messages only
// from shortcuts that match it, with a mode that agrees with their kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resparam/learn_rules.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<tavrik::MidiShortcut> shortcuts() {
  std::vector<tavrik::MidiShortcut> out;
  const char* types[] = {"ParamEvent", "RangedParam[bool]", "ParamChoice", "ParamRange", "ParamText"};
  int i = 0;
  for (const char* kind : {"note", "cc"})
    for (const char* type : types) {
      tavrik::MidiShortcut s;
      s.device = i % 2 ? "Pads" : "2- Faders";
      s.path = "/composition/layers/1/p" + std::to_string(i);
      s.node_type = type;
      s.kind = kind;
      s.behaviour = static_cast<std::uint32_t>(i * 0x204);
      s.option_index = i % 3 - 1;
      s.choices = i % 4;
      s.channel = static_cast<std::uint8_t>(i % 2 + 1);
      s.number = static_cast<std::uint8_t>(60 + i % 3);
      out.push_back(std::move(s));
      ++i;
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrik;
  static const std::vector<MidiShortcut> kShortcuts = shortcuts();
  const std::string_view d(reinterpret_cast<const char*>(data), size);
  const std::optional<TestDatagram> t = parse_test_datagram(d);
  if (!t) return 0;
  check(!t->midi.empty() && t->midi.size() <= 3);
  check(t->port.find('\0') == std::string_view::npos);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(t->midi.data());
  const std::optional<MidiControl> c = midi_control(std::span(bytes, t->midi.size()));
  if (!c) return 0;
  check(c->kind == "cc" || c->kind == "note");
  check(c->channel >= 1 && c->channel <= 16 && c->number <= 127);
  const LearnOutcome o = learn_control(*c, t->port, kShortcuts);
  check(o.msgs.size() <= o.mapped);
  bool all_range = !o.msgs.empty();
  for (const TargetMsg& m : o.msgs) {
    check(m.address.starts_with("/composition/") && m.choices >= 0 && !m.args.empty());
    all_range = all_range && m.kind == "range";
  }
  check((o.mode == "float") == all_range);
  (void)normalize_port_name(t->port);
  return 0;
}
