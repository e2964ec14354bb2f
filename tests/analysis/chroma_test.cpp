#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/chroma.h"

using namespace tavrik;

namespace {

std::vector<float> sines(std::uint32_t rate, double seconds, std::initializer_list<std::pair<double, float>> parts) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (auto [f, a] : parts)
      x[i] += a * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate));
  return x;
}

std::size_t top_class(const ChromaRow& r) {
  return static_cast<std::size_t>(std::max_element(r.begin(), r.end()) - r.begin());
}

TEST(Chroma, PureTonesLandInTheirClass) {
  // Low notes are only a few bins wide and share some weight with a neighbour.
  struct Case {
    double f;
    std::size_t cls;
    float share;
  };
  const Case tones[] = {{440.0, 9, 0.9f},  {261.63, 0, 0.9f},  {329.63, 4, 0.9f}, {196.0, 7, 0.9f},
                        {138.59, 1, 0.7f}, {1864.66, 10, 0.9f}, {58.27, 10, 0.7f}};
  for (std::uint32_t rate : {44100u, 22050u, 48000u}) {
    for (const Case& c : tones) {
      const Chroma ch = compute_chroma(sines(rate, 1.0, {{c.f, 0.5f}}), rate);
      // Frames clear of the track's ends.
      for (std::size_t j = 6; j + 6 < ch.rows.size(); ++j) {
        EXPECT_EQ(top_class(ch.rows[j]), c.cls) << c.f << " Hz at " << rate << " frame " << j;
        EXPECT_GT(ch.rows[j][c.cls], c.share) << c.f << " Hz at " << rate;
      }
    }
  }
}

TEST(Chroma, OnlyFiftyFiveHertzToTwoKilohertz) {
  // Loud tones at 30 Hz and 4 kHz leave a faint A on top.
  const Chroma ch = compute_chroma(sines(44100, 1.0, {{30.0, 1.0f}, {440.0, 0.05f}, {4000.0, 1.0f}}), 44100);
  for (std::size_t j = 6; j + 6 < ch.rows.size(); ++j) EXPECT_GT(ch.rows[j][9], 0.9f) << j;
}

TEST(Chroma, FramesAndStep) {
  const std::vector<float> x(100000, 0.0f);
  const Chroma a = compute_chroma(x, 44100);
  EXPECT_EQ(a.rows.size(), 49u);
  EXPECT_DOUBLE_EQ(a.step, 2048.0 / 44100.0);
  const Chroma b = compute_chroma(x, 22050);
  EXPECT_EQ(b.rows.size(), 98u);
  EXPECT_DOUBLE_EQ(b.step, 1024.0 / 22050.0);
  // Silence gives zeros, and so does its section.
  for (const ChromaRow& r : a.rows) EXPECT_EQ(r, ChromaRow{});
  EXPECT_EQ(section_chroma(a, 0.0, 10.0), ChromaRow{});
  EXPECT_EQ(compute_chroma({}, 44100).rows.size(), 1u);
}

TEST(Chroma, FrameZeroIsCentredOnTheFirstSample) {
  // A tone only in the first half window reaches frame 0 but not frame 2.
  std::vector<float> x = sines(22050, 1.0, {{440.0, 0.5f}});
  std::fill(x.begin() + 2048, x.end(), 0.0f);
  const Chroma ch = compute_chroma(x, 22050);
  EXPECT_EQ(top_class(ch.rows[0]), 9u);
  EXPECT_GT(ch.rows[0][9], 0.9f);
  EXPECT_EQ(ch.rows[6], ChromaRow{});
}

TEST(SectionChroma, RangesAreLimited) {
  Chroma ch;
  ch.step = 0.5;
  ch.rows.assign(4, ChromaRow{});
  for (std::size_t j = 0; j < 4; ++j) ch.rows[j][j] = 1.0f;
  struct Case {
    double from, to;
    ChromaRow want;
  };
  const float h = 1.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {-3.0, 0.5, {h, h}},               // from before the start: frame 0
      {1.0, 99.0, {0, 0, h, h}},         // to past the end: the last frame
      {1.0, 0.0, {0, 0, 1.0f}},          // to before from: frame i0 alone
      {0.74, 0.76, {0, h, h}},           // 1.48 rounds to 1, 1.52 to 2
  };
  for (const Case& c : cases) EXPECT_EQ(section_chroma(ch, c.from, c.to), c.want) << c.from << ".." << c.to;
}

}  // namespace
