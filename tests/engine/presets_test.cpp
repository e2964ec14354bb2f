/*
 * Pins down the built-in pad sets: their sizes, names, colours, rules and which pads start
 * enabled. The tests call preset_pads directly, then go through the two callers that need an
 * engine: pad_preset, which takes its language from the settings, and default_song_pads, which
 * takes the set's name from an environment variable. Both are compared with what preset_pads
 * returns, so a change to a set shows up in the direct tests first.
 */
#include "engine/presets.h"

#include "support.h"

namespace tavrik {
namespace {

TEST(Presets, ClassicInEnglish) {
  std::vector<Pad> pads = preset_pads("classic", "en");
  ASSERT_EQ(pads.size(), 8u);
  const Pad& p = pads[0];
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.name, "Accents");
  EXPECT_EQ(p.color, "#ff7a1a");
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.rule.source, RuleSource::Accent);
  EXPECT_EQ(p.rule.min, 0.45f);
  EXPECT_EQ(p.rule.minGapMs, 120u);
  EXPECT_EQ(p.mode, PadMode::Trigger);
  EXPECT_EQ(p.flashMs, 120u);
  // Only the first pad of this set starts enabled; in the layers set the first eight of sixteen
  // do.
  for (std::size_t i = 1; i < pads.size(); ++i) EXPECT_FALSE(pads[i].enabled) << i;
  EXPECT_EQ(pads[1].rule.source, RuleSource::Kick);
  EXPECT_FALSE(pads[1].rule.snap);
  EXPECT_TRUE(pads[1].rule.pattern);
  EXPECT_EQ(pads[2].rule.source, RuleSource::Snare);
  EXPECT_EQ(pads[2].name, "Snare / Clap");
  EXPECT_EQ(pads[6].name, "Main hits");
  EXPECT_EQ(pads[6].rule.min, 0.8f);
  EXPECT_EQ(pads[6].rule.minGapMs, 90u);
  EXPECT_EQ(pads[7].color, "#54a0ff");
}

TEST(Presets, LayersInVietnamese) {
  std::vector<Pad> pads = preset_pads("layers", "vi");
  ASSERT_EQ(pads.size(), 16u);
  const Pad& last = pads[15];
  EXPECT_EQ(last.id, "p16");
  EXPECT_EQ(last.name, "B\u1ea5m tay");
  EXPECT_EQ(last.color, "#c8d6e5");
  EXPECT_FALSE(last.enabled);
  EXPECT_EQ(last.rule.source, RuleSource::Manual);
  EXPECT_EQ(pads[0].name, "M\u1ed7i 8 \u00f4 nh\u1ecbp");
  EXPECT_EQ(pads[0].rule.bars, 8u);
  EXPECT_EQ(pads[3].rule.source, RuleSource::SnareOnly);
  EXPECT_TRUE(pads[3].rule.snap);
  EXPECT_EQ(pads[8].rule.grid, RuleGrid::Eighth);
  EXPECT_EQ(pads[14].name, "Gi\u1ecdng h\u00e1t");
  EXPECT_EQ(pads[14].rule.minGapMs, 150u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(pads[i].enabled, i < 8) << i;
  EXPECT_EQ(preset_pads("layers", "en")[15].name, "By hand");
  EXPECT_EQ(preset_pads("layers", "en")[10].name, "Cut / silence");
}

TEST(Presets, NamesAndLanguages) {
  // The set's name must match exactly. Another case, a leading space or an empty name falls back
  // to layers instead of failing.
  for (const char* name : {"anything", "", "Classic", " classic"}) EXPECT_EQ(preset_pads(name, "vi"), preset_pads("layers", "vi")) << name;
  // English is chosen by a lower-case "en" at the start, so "en-GB" counts while "EN" and the too
  // short "e" do not. Those, like an empty language, give Vietnamese.
  struct Case {
    const char* lang;
    const char* first;
  } cases[] = {{"en", "Accents"}, {"en-GB", "Accents"}, {"EN", "Nh\u1ea5n m\u1ea1nh"}, {"e", "Nh\u1ea5n m\u1ea1nh"},
               {"", "Nh\u1ea5n m\u1ea1nh"}, {"vi", "Nh\u1ea5n m\u1ea1nh"}};
  for (const Case& c : cases) EXPECT_EQ(preset_pads("classic", c.lang)[0].name, c.first) << c.lang;
}

// Values that the sets leave at their defaults. The ids run from p1 in list order, so index 15 is
// p16.
TEST(Presets, CommonValuesOfEveryPad) {
  for (const char* name : {"layers", "classic"}) {
    std::vector<Pad> pads = preset_pads(name, "en");
    for (std::size_t i = 0; i < pads.size(); ++i) {
      const Pad& p = pads[i];
      EXPECT_EQ(p.id, "p" + std::to_string(i + 1));
      EXPECT_TRUE(p.targets.empty());
      EXPECT_TRUE(p.swaps.empty());
      EXPECT_EQ(p.spread, SpreadMode::Turn);
      EXPECT_EQ(p.spreadBars, 4u);
      EXPECT_EQ(p.holdBeats, 0.0f);
      EXPECT_EQ(p.floatFrom, 1.0f);
      EXPECT_EQ(p.floatTo, 0.0f);
      EXPECT_FALSE(p.all);
      EXPECT_EQ(p.rule.every, 1u);
      EXPECT_EQ(p.rule.skip, 0u);
      EXPECT_EQ(p.rule.max, 1.0f);
      EXPECT_EQ(p.rule.perBar, 0u);
      EXPECT_EQ(p.rule.levelMin, 1);
      EXPECT_EQ(p.rule.levelMax, 5);
      EXPECT_TRUE(p.rule.kinds.empty() && p.rule.ranges.empty() && p.rule.added.empty() && p.rule.removed.empty() &&
                  p.rule.pos.empty());
    }
  }
  // Number 17 lies past the end of both sets and must still get a colour.
  EXPECT_EQ(build_preset_pad(true, 17, "vi", "en", PadRule{}, false).color, "#3dffa0");
  // With false as the first argument, the first of the two names is used.
  EXPECT_EQ(build_preset_pad(false, 17, "vi", "en", PadRule{}, false).name, "vi");
}

TEST(Presets, CommandAnswersPadValuesInTheSettingsLanguage) {
  TempDir dir;
  Settings s = default_settings();
  s.lang = "en";
  auto engine = test::make_engine(dir.path(), s);
  json::Value v = pad_preset(*engine, "classic");
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.as_array().size(), 8u);
  const json::Value& first = v.as_array()[0];
  EXPECT_EQ(*first.get("name"), json::Value("Accents"));
  // The expected value is built from a float, because 0.45 as a double is a different number.
  EXPECT_EQ(*first.get("rule")->get("min"), json::Value(0.45f));
  EXPECT_EQ(*first.get("mode"), json::Value("trigger"));
  EXPECT_EQ(first, pad_to_value(preset_pads("classic", "en")[0]));
  // An unknown name gives the sixteen layers pads here too.
  EXPECT_EQ(pad_preset(*engine, "x").as_array().size(), 16u);
}

TEST(Presets, DefaultPadsOfANewSong) {
  TempDir dir;
  auto engine = test::make_engine(dir.path());
  const char* old = std::getenv("TAVRIK_PADS");
  // The old value is copied before the first setenv, since changing the environment can invalidate
  // the pointer from getenv.
  std::optional<std::string> keep = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TAVRIK_PADS", "classic", 1);
  EXPECT_EQ(default_song_pads(*engine), preset_pads("classic", "vi"));
  ::setenv("TAVRIK_PADS", "Classic", 1);
  // The variable is matched as strictly as the argument: a capital C already gives the layers set.
  // It is read on each call, so the changes take effect on the same engine.
  EXPECT_EQ(default_song_pads(*engine).size(), 16u);
  ::unsetenv("TAVRIK_PADS");
  EXPECT_EQ(default_song_pads(*engine), preset_pads("layers", "vi"));
  // If the variable was not set before, the unsetenv above has already restored that state.
  if (keep) ::setenv("TAVRIK_PADS", keep->c_str(), 1);
}

}  // namespace
}  // namespace tavrik
