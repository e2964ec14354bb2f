#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/sections.h"
#include "curves.h"

using namespace tavrik;
using curves::Curves;

namespace {

TEST(Sections, LevelClasses) {
  const std::pair<float, int> cases[] = {{0.0f, 5},   {-1.5f, 5},  {-1.6f, 4},   {-4.0f, 4},
                                         {-4.01f, 3}, {-8.0f, 3},  {-14.0f, 2},  {-14.1f, 1},
                                         {-90.0f, 1}, {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (auto [d, level] : cases) EXPECT_EQ(level_class(d), level) << d;
}

TEST(Sections, FrameWindows) {
  struct Case {
    std::size_t len;
    double t0, t1;
    std::size_t a, e;
  };
  const Case cases[] = {
      {100, 0.10, 0.20, 10, 20},  // fps 100
      {100, 0.10, 0.10, 10, 11},  // raised to one frame
      {100, 0.995, 2.0, 99, 100}, // starts on the last frame: it counts
      {100, 0.5, 2.0, 50, 99},    // the last frame does not count otherwise
      {100, -1.0, 0.02, 0, 2},
      {0, 0.0, 1.0, 0, 0},
  };
  for (const Case& c : cases) {
    const FrameWindow w = frame_window(c.len, 100.0, c.t0, c.t1);
    EXPECT_EQ(w.a, c.a) << c.t0;
    EXPECT_EQ(w.e, c.e) << c.t0;
  }
}

TEST(Sections, LevelDbIsHalfFramesHalfLowBand) {
  Curves c(10.0, -20.0f);
  EXPECT_NEAR(level_db(c.env, c.fps, 1.0, 5.0), -20.0f, 1e-3);
  // The low-band energy alone 10 dB lower takes 5 dB off.
  for (float& p : c.env.low_power) p *= 0.1f;
  EXPECT_NEAR(level_db(c.env, c.fps, 1.0, 5.0), -25.0f, 1e-3);
}

// The frames' powers taken once give every level, section and kind bit for
// bit what taking each frame's power where it is summed gives.
TEST(Sections, PowersTakenOnceGiveTheSameLevels) {
  Curves c(96.0, -30.0f);
  c.set(32.0, 64.0, -8.0f);
  c.set(80.0, 96.0, -16.0f);
  // Levels no sum rounds alike in another order.
  for (std::size_t i = 0; i < c.env.frame_db.size(); ++i) c.env.frame_db[i] += 0.37f * std::sin(0.011f * i * i);
  const std::vector<Beat> beats = curves::grid(192, 0.5);
  const std::vector<Section> each = find_sections(beats, 96.0, c.fps, c.env);
  const std::pair<double, double> spans[] = {{0.0, 96.0}, {1.234, 5.678}, {31.9, 64.1}, {95.999, 96.0}};
  std::vector<float> levels;
  for (auto [t0, t1] : spans) levels.push_back(level_db(c.env, c.fps, t0, t1));
  c.env.frame_power = frame_powers(c.env.frame_db);
  ASSERT_EQ(c.env.frame_power.size(), c.env.frame_db.size());
  EXPECT_EQ(find_sections(beats, 96.0, c.fps, c.env), each);
  EXPECT_GE(each.size(), 3u);
  for (std::size_t k = 0; k < levels.size(); ++k)
    EXPECT_EQ(level_db(c.env, c.fps, spans[k].first, spans[k].second), levels[k]) << spans[k].first;
  EXPECT_EQ(section_reference_db(each, c.env, c.fps), [&] {
    c.env.frame_power.clear();
    return section_reference_db(each, c.env, c.fps);
  }());
}

TEST(Sections, FewerThanFourDownbeatsGiveOneVerse) {
  Curves c(24.0, -10.0f);
  const std::vector<Section> s = find_sections(curves::grid(12, 0.5), 24.0, c.fps, c.env);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], (Section{0.0, 24.0, 3, 0.0f, SectionKind::Verse}));
}

// Sections of the given bar counts and levels in dB, two-second bars.
std::vector<Section> sections_of(const std::vector<std::pair<int, float>>& parts, double lead = 0.0) {
  int bars = 0;
  for (auto [n, db] : parts) bars += n;
  const double duration = lead + 2.0 * bars;
  Curves c(duration, parts.front().second);
  double t = lead;
  for (auto [n, db] : parts) {
    c.set(t, t + 2.0 * n, db);
    t += 2.0 * n;
  }
  return find_sections(curves::grid(4 * bars, 0.5, 4, lead), duration, c.fps, c.env);
}

TEST(Sections, BoundariesLevelsAndKinds) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> parts;
    std::vector<std::uint8_t> levels;
    std::vector<SectionKind> kinds;
  };
  using K = SectionKind;
  const Case cases[] = {
      {"levels 2 3 5 2 5 3",
       {{8, -11.0f}, {8, -6.0f}, {8, 0.0f}, {8, -11.0f}, {8, 0.0f}, {8, -6.0f}},
       {2, 3, 5, 2, 5, 3},
       {K::Intro, K::Build, K::Drop, K::Build, K::Drop, K::Outro}},
      {"a second section longer than sixteen bars stays a verse",
       {{8, -11.0f}, {20, -6.0f}, {8, 0.0f}, {8, -11.0f}, {8, 0.0f}, {8, -6.0f}},
       {2, 3, 5, 2, 5, 3},
       {K::Intro, K::Verse, K::Drop, K::Build, K::Drop, K::Outro}},
      {"levels 4 5", {{8, -3.0f}, {8, 0.0f}}, {4, 5}, {K::Intro, K::Drop}},
      {"levels 5 4", {{8, 0.0f}, {8, -3.0f}}, {5, 4}, {K::Verse, K::Outro}},
      {"a long break before a drop", {{8, 0.0f}, {20, -12.0f}, {8, 0.0f}}, {5, 2, 5}, {K::Verse, K::Break, K::Drop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Section> s = sections_of(c.parts);
    ASSERT_EQ(s.size(), c.parts.size());
    double t = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      EXPECT_DOUBLE_EQ(s[i].start, t);
      t += 2.0 * c.parts[i].first;
      EXPECT_DOUBLE_EQ(s[i].end, t);
      EXPECT_EQ(s[i].level, c.levels[i]) << i;
      EXPECT_EQ(s[i].kind, c.kinds[i]) << i;
      EXPECT_NEAR(s[i].db, c.parts[i].second, 0.01) << i;
    }
  }
}

TEST(Sections, NoveltyAboveItsFloorMakesABoundary) {
  // 32 two-second bars; one feature steps by s at bar 16 and alternates by
  // +-a over bars 4 to 27, which its four-bar block means cancel. Its
  // population sd is sqrt(s^2 / 4 + 0.75 a^2), so the novelty at bar 16 is
  // weight * s / sd, with every other bar's novelty far below 0.9.
  struct Case {
    bool loudness;  // the frame levels (weight 1.6), else the low-band level (weight 1)
    double novelty;
    bool boundary;
  };
  const Case cases[] = {{false, 0.92, true}, {false, 0.88, false}, {true, 0.92, true}, {true, 0.88, false}};
  for (const Case& c : cases) {
    Curves curves(64.0, -10.0f);
    const double a = 1.5;
    const double x = c.novelty / (c.loudness ? std::sqrt(1.6) : 1.0);  // s / sd
    const double step = a * x * std::sqrt(0.75 / (1.0 - x * x / 4.0));
    std::vector<float>& feature = c.loudness ? curves.env.frame_db : curves.env.low_level;
    for (int bar = 0; bar < 32; ++bar) {
      const double alt = bar >= 4 && bar < 28 ? (bar % 2 == 0 ? a : -a) : 0.0;
      const double v = (bar < 16 ? -step / 2 : step / 2) + alt;
      for (std::size_t i = curves.frame(2.0 * bar); i < curves.frame(2.0 * bar + 2.0); ++i)
        feature[i] += static_cast<float>(v);
    }
    const std::vector<Section> s = find_sections(curves::grid(128, 0.5), 64.0, curves.fps, curves.env);
    bool at_16 = false;
    for (const Section& x : s) at_16 = at_16 || x.start == 32.0;
    EXPECT_EQ(at_16, c.boundary) << c.loudness << " " << c.novelty;
    EXPECT_EQ(s.size(), c.boundary ? 2u : 1u) << c.loudness << " " << c.novelty;
  }
}

TEST(Sections, TheFirstSectionStartsAtZeroAfterALeadIn) {
  for (double lead : {0.4, 0.6}) {
    const std::vector<Section> s = sections_of({{8, -12.0f}, {8, 0.0f}}, lead);
    ASSERT_EQ(s.size(), 2u) << lead;
    EXPECT_EQ(s[0].start, 0.0);
    EXPECT_DOUBLE_EQ(s[1].start, lead + 16.0);
    EXPECT_DOUBLE_EQ(s[1].end, lead + 32.0);
  }
}

TEST(Sections, NoSliverOfABarAtTheEnd) {
  // The last downbeat lies 0.2 s before the end, where the track falls silent.
  Curves c(30.2, -6.0f);
  c.set(30.0, 30.2, -80.0f);
  const std::vector<Section> s = find_sections(curves::grid(61, 0.5), 30.2, c.fps, c.env);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().end, 30.2);
  for (const Section& x : s) EXPECT_GT(x.end - x.start, 1.0);
}

TEST(Sections, ATailBeyondTheLastBarIsItsOwnUnit) {
  // Fifteen loud bars, then 8 s of near silence after the last downbeat's bar.
  Curves c(38.0, 0.0f);
  c.set(30.0, 38.0, -40.0f);
  const std::vector<Section> s = find_sections(curves::grid(60, 0.5), 38.0, c.fps, c.env);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s[1].start, 30.0);
  EXPECT_EQ(s[1].end, 38.0);
  EXPECT_EQ(s[1].kind, SectionKind::Outro);
}

}  // namespace
