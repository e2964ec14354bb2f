/*
 * Gives the engine tests short ways to build models from JSON text, to print OSC messages as
 * comparable strings and to replace the engine's outside services. WithFakeServices resets the
 * static FakeServices tables and installs their callbacks before each test; a test then fills the
 * tables, and the callbacks read them at call time. Because that state is static, it is shared by
 * the whole test process.
 */
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/target_messages.h"
#include "json/json.h"
#include "model/pad.h"
#include "model/target.h"
#include "model/tc_state.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace tavrik::test {

// Bad input fails the test but does not end it: ASSERT_ macros cannot be used in a function that
// returns a value, so a default Target goes back instead.
inline Target target_of(std::string_view text) {
  auto t = read_target_value(parse_json(text));
  EXPECT_TRUE(t.ok()) << text << ": " << t.error();
  return t ? *t : Target{};
}

inline Pad pad_of(std::string_view text) {
  auto p = read_pad_value(parse_json(text));
  EXPECT_TRUE(p.ok()) << text << ": " << p.error();
  return p ? *p : Pad{};
}

inline TcState tc_of(std::string_view text) {
  json::Value v = parse_json(text);
  return read_tc_state(v);
}

// "host:port /address type:value,..." of each message.
inline std::vector<std::string> describe(const std::vector<OscMessage>& msgs) {
  std::vector<std::string> out;
  for (const OscMessage& m : msgs) {
    std::string s = m.host + ":" + std::to_string(m.port) + " " + m.address;
    for (std::size_t i = 0; i < m.args.size(); ++i)
      s += (i ? "," : " ") + m.args[i].type + ":" + json::to_text(m.args[i].value);
    out.push_back(s);
  }
  return out;
}

// Services that the tests steer: parameter kinds by address, Resolume's
// preferences, and counts of the follow-up calls.
struct FakeServices {
  static inline std::vector<std::pair<std::string, ParamKind>> lookup;
  static inline std::vector<std::pair<std::string, ParamKind>> classify;
  static inline ResolumePrefs prefs;
  static inline std::atomic<int> midi_opens{0}, rebuilds{0}, pushes{0};
  // Not owned; it is kept so that a test can compare the address.
  static inline const CompositionModel* last_comp = nullptr;

  // The match is exact and the first one wins; an address without an entry gives Unknown.
  static ParamKind find(const std::vector<std::pair<std::string, ParamKind>>& table, std::string_view a) {
    for (const auto& [addr, kind] : table)
      if (addr == a) return kind;
    return ParamKind::Unknown;
  }
  static void reset() {
    lookup.clear();
    classify.clear();
    prefs = ResolumePrefs{};
    midi_opens = rebuilds = pushes = 0;
    last_comp = nullptr;
  }
  static const EngineServices* services() {
    static const EngineServices s{
        [](std::string_view a) { return find(lookup, a); },
        [](std::string_view a, const CompositionModel* c) {
          last_comp = c;
          return find(classify, a);
        },
        [] { return prefs; },
        [](EngineState&, const Settings&) { ++midi_opens; },
        [](EngineState&) { ++rebuilds; },
        [](EngineState&) { ++pushes; },
    };
    return &s;
  }
};

// Installs the fake services for one test.
class WithFakeServices : public ::testing::Test {
 protected:
  // Runs after the fixture's members are constructed, so an engine held as a member is built
  // before the services are installed and destroyed after TearDown has taken them out.
  void SetUp() override {
    FakeServices::reset();
    install_engine_services(FakeServices::services());
  }
  void TearDown() override { install_engine_services(nullptr); }
};

inline std::shared_ptr<EngineState> make_engine(const std::filesystem::path& dir, Settings s = default_settings()) {
  return std::make_shared<EngineState>(dir, std::move(s));
}

}  // namespace tavrik::test
