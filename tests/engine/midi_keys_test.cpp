#include "engine/midi_keys.h"

#include <set>
#include <thread>

#include "engine/settings_store.h"
#include "support.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

TEST(ParseMidiKey, Texts) {
  struct Case {
    const char* text;
    std::optional<MidiKey> key;
  } cases[] = {
      {"n:16:127", MidiKey{16, 127}}, {"n:+1:+60", MidiKey{1, 60}}, {"n:001:060", MidiKey{1, 60}},
      {"n:1:60:x", MidiKey{1, 60}},   {"n:1:0", MidiKey{1, 0}},      {"n:16:128", std::nullopt},
      {"n:0:1", std::nullopt},        {"n:17:1", std::nullopt},      {"n:256:1", std::nullopt},
      {"n:-1:5", std::nullopt},       {"n:1", std::nullopt},         {"n:1:", std::nullopt},
      {"N:1:60", std::nullopt},       {" n:1:60", std::nullopt},     {"n:1:60 ", std::nullopt},
      {"n:++1:60", std::nullopt},     {"n:+:60", std::nullopt},      {"n::60", std::nullopt},
      {"n:0001:0000000127", MidiKey{1, 127}}, {"", std::nullopt},    {"nn:1:60", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_midi_key(c.text), c.key) << c.text;
  EXPECT_EQ(midi_key_text(16, 36), "n:16:36");
  EXPECT_EQ(target_identity("0123456789abcdef", "p1/w2", "t3"), "0123456789abcdef/p1/w2/t3");
}

class MidiKeys : public ::testing::Test {
 protected:
  std::shared_ptr<EngineState> start() { return test::make_engine(dir_.path(), load_start_settings(dir_.path())); }
  void fill(EngineState& e, const std::vector<std::string>& keys) {
    e.settings.with([&](Settings& s) {
      for (std::size_t i = 0; i < keys.size(); ++i) s.keys["other/p/" + std::to_string(i)] = keys[i];
    });
  }
  TempDir dir_;
};

TEST_F(MidiKeys, FirstKeyIsSavedAndStableAcrossRestarts) {
  auto engine = start();
  EXPECT_EQ(assign_midi_key(*engine, "0123456789abcdef", "p1", "t1"), "n:16:36");
  EXPECT_NE(dir_.read("settings.json").find(R"("keys":{"0123456789abcdef/p1/t1":"n:16:36"})"), std::string::npos);

  // Asked again: the same key, nothing saved.
  fs::remove(dir_.path() / "settings.json");
  EXPECT_EQ(assign_midi_key(*engine, "0123456789abcdef", "p1", "t1"), "n:16:36");
  EXPECT_FALSE(fs::exists(dir_.path() / "settings.json"));

  EXPECT_EQ(assign_midi_key(*engine, "0123456789abcdef", "p1/w1", "t1"), "n:16:37");
  auto restarted = start();
  EXPECT_EQ(assign_midi_key(*restarted, "0123456789abcdef", "p1", "t1"), "n:16:36");
  EXPECT_EQ(assign_midi_key(*restarted, "0123456789abcdef", "p1/w1", "t1"), "n:16:37");
  EXPECT_EQ(assign_midi_key(*restarted, "0123456789abcdef", "p2", "t1"), "n:16:38");
}

TEST_F(MidiKeys, Allocation) {
  auto engine = start();
  fill(*engine, {"n:16:36", "n:16:37"});
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:16:38");

  engine = test::make_engine(dir_.path());
  std::vector<std::string> ch16;
  for (int n = 36; n < 128; ++n) ch16.push_back(midi_key_text(16, static_cast<std::uint8_t>(n)));
  fill(*engine, ch16);
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:15:0");

  // Only the exact text counts as taken.
  engine = test::make_engine(dir_.path());
  fill(*engine, {"n:16:036", "n:16:0"});
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:16:36");
}

TEST_F(MidiKeys, OverflowWhenEveryCandidateIsTaken) {
  auto engine = test::make_engine(dir_.path());
  std::vector<std::string> all;
  for (unsigned i = 36; i < 2048; ++i)
    all.push_back(midi_key_text(static_cast<std::uint8_t>(16 - std::min(i / 128, 15u)), static_cast<std::uint8_t>(i % 128)));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 2012u);
  EXPECT_EQ(all.back(), "n:1:127");
  fill(*engine, all);
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:16:0");
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t2"), "n:16:0");
  EXPECT_EQ(engine->settings.copy().keys.size(), 2012u);
  EXPECT_FALSE(fs::exists(dir_.path() / "settings.json"));
}

TEST_F(MidiKeys, ConcurrentAssignmentsNeverShareAKey) {
  auto engine = start();
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> got(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        got[static_cast<std::size_t>(t)].push_back(
            assign_midi_key(*engine, "s", "p" + std::to_string(t), "t" + std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& list : got) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), 160u);
  // The file holds the final map: every save wrote one consistent record.
  EXPECT_EQ(load_start_settings(dir_.path()).keys, engine->settings.copy().keys);
}

}  // namespace
}  // namespace tavrik
