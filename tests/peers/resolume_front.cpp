// A command-line front for the fake Resolume, for tests written in other
// languages. Flags shape the composition and switch faults on:
//   --layers N --clips N --columns N --decks N --effects N --groups N
//   --piano L.C (repeatable)  --effects-off (every effect starts bypassed)
//   --drift --ignores-release --effect-on --unreadable --by-id-error
//   --status500 --not-json
// It prints {"osc":PORT,"rest":PORT} on the first line, then answers one
// command per line on standard input with one line:
//   state      the clips, selections and tempo, with " | " between lines
//   received   how many OSC messages arrived
// End of input ends the peer.
#include <iostream>
#include <string>
#include <vector>

#include "peers/fake_resolume.h"

namespace {

using tavrik::test::ControlFaults;
using tavrik::test::FakeComposition;
using tavrik::test::FakeFault;
using tavrik::test::FakeResolume;

std::uint32_t count_arg(const std::vector<std::string>& args, std::size_t& i) {
  return i + 1 < args.size() ? static_cast<std::uint32_t>(std::stoul(args[++i])) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  FakeComposition c;
  ControlFaults faults;
  FakeFault fault = FakeFault::None;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--layers") c.layers = count_arg(args, i);
    else if (a == "--clips") c.clips = count_arg(args, i);
    else if (a == "--columns") c.columns = count_arg(args, i);
    else if (a == "--decks") c.decks = count_arg(args, i);
    else if (a == "--effects") c.effects_per_layer = count_arg(args, i);
    else if (a == "--groups") c.groups = count_arg(args, i);
    else if (a == "--piano" && i + 1 < args.size()) {
      const std::string lc = args[++i];
      c.piano.emplace_back(std::stoul(lc.substr(0, lc.find('.'))), std::stoul(lc.substr(lc.find('.') + 1)));
    } else if (a == "--effects-off") c.effects_bypassed = true;
    else if (a == "--drift") faults.drift = true;
    else if (a == "--ignores-release") faults.ignores_release = true;
    else if (a == "--effect-on") faults.effect_on = true;
    else if (a == "--unreadable") faults.unreadable = true;
    else if (a == "--by-id-error") faults.by_id_error = true;
    else if (a == "--status500") fault = FakeFault::Status500;
    else if (a == "--not-json") fault = FakeFault::NotJson;
    else {
      std::cerr << "unknown flag " << a << "\n";
      return 2;
    }
  }
  FakeResolume fake;
  fake.set_composition(tavrik::test::resolume_composition(c));
  fake.set_control_faults(faults);
  fake.set_fault(fault);
  std::cout << "{\"osc\":" << fake.osc_port() << ",\"rest\":" << fake.port() << "}" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "state") {
      std::string s = fake.state_summary();
      for (std::size_t at; (at = s.find('\n')) != std::string::npos;) s.replace(at, 1, at + 1 == s.size() ? "" : " | ");
      std::cout << s << std::endl;
    } else if (line == "received") {
      std::cout << fake.received().size() << std::endl;
    } else {
      std::cout << "error: unknown command" << std::endl;
    }
  }
  return 0;
}
