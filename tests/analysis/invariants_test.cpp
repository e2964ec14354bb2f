/*
 * Runs the whole analysis on synthetic audio and checks rules its result must keep whatever the
 * input: finite values, ordered times, sections without gaps, and JSON that reads back unchanged.
 * The noise generators take fixed seeds, mono wraps their samples with a rate, and
 * check_invariants judges the Analysis that analyze_track returns. One test feeds it noise,
 * silence and very short or empty input; the other a complete synthetic song, whose drops, cut and
 * build-up must also land where the song puts them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "form.h"

using namespace tavrik;

namespace {

decode::DecodedMono mono(std::vector<float> x, std::uint32_t rate) {
  decode::DecodedMono d;
  d.sample_rate = rate;
  d.samples = std::move(x);
  return d;
}

std::vector<float> noise(double seconds, std::uint32_t rate, float gain, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> n(-1.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (float& v : x) v = gain * n(rng);
  return x;
}

// Noise that comes and goes at random, with random clicks.
std::vector<float> patchy_noise(double seconds, std::uint32_t rate, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> n(-1.0f, 1.0f);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  float gain = 0.3f;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A new gain every quarter second, 4000 samples at 16 kHz. The first draw silences the stretch
    // one time in five; otherwise a second draw sets its level. A rate below 4 would make the
    // divisor zero.
    if (i % (rate / 4) == 0) gain = u(rng) < 0.2 ? 0.0f : static_cast<float>(u(rng));
    x[i] = gain * n(rng);
    // Clicks ignore the gain, so they also fall in silent stretches: about 96 of them in 30 s at
    // 16 kHz.
    if (u(rng) < 2e-4) x[i] = 1.0f;
  }
  return x;
}

bool finite(double v) { return std::isfinite(v); }

// A failed ASSERT returns from this function only, which is why it must be void; the caller
// carries on with its next case.
void check_invariants(const Analysis& a) {
  const double T = a.duration;
  for (std::size_t i = 0; i < a.beats.size(); ++i) {
    ASSERT_TRUE(finite(a.beats[i].t) && finite(a.beats[i].s));
    ASSERT_GE(a.beats[i].t, 0.0);
    ASSERT_LE(a.beats[i].t, T);
    if (i > 0) {
      ASSERT_LE(a.beats[i - 1].t, a.beats[i].t);
    }
  }
  for (std::size_t i = 0; i < a.hits.size(); ++i) {
    const Hit& h = a.hits[i];
    ASSERT_TRUE(finite(h.t) && finite(h.s) && finite(h.a) && finite(h.p) && finite(h.b)) << i;
    ASSERT_GE(h.t, 0.0);
    ASSERT_LE(h.t, T);
    // The beat position b is left out of this range: it is negative before the first beat and
    // grows along the track.
    for (float v : {h.s, h.a, h.p}) {
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 1.0f);
    }
    ASSERT_NE(h.kind, HitKind::Vocal);
    if (i > 0) {
      ASSERT_LE(a.hits[i - 1].t, h.t);
    }
  }
  // Sections may be absent, but if there are some they tile the track exactly, from 0 to its
  // duration, each starting where the last ended.
  if (!a.sections.empty()) {
    EXPECT_EQ(a.sections.front().start, 0.0);
    EXPECT_EQ(a.sections.back().end, T);
  }
  for (std::size_t i = 0; i < a.sections.size(); ++i) {
    const Section& s = a.sections[i];
    ASSERT_TRUE(finite(s.start) && finite(s.end) && finite(s.db));
    ASSERT_LT(s.start, s.end);
    ASSERT_GE(s.level, 1);
    ASSERT_LE(s.level, 5);
    if (i > 0) {
      ASSERT_EQ(a.sections[i - 1].end, s.start);
    }
  }
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    const Event& e = a.events[i];
    ASSERT_TRUE(finite(e.start) && finite(e.end) && finite(e.s));
    // A build-up may begin 5 ms before its first downbeat.
    ASSERT_GE(e.start, -0.005);
    ASSERT_LE(e.end, T);
    // Unlike a section, an event may have zero length.
    ASSERT_LE(e.start, e.end);
    ASSERT_GT(e.s, 0.0f);
    ASSERT_LE(e.s, 1.0f);
    if (i > 0) {
      ASSERT_LE(a.events[i - 1].start, e.start);
    }
  }
  for (const TempoSeg& s : a.tempo) ASSERT_TRUE(finite(s.start) && finite(s.end) && finite(s.bpm));
  ASSERT_TRUE(finite(a.bpm));

  const std::string text = write_analysis_json(a);
  const auto back = read_analysis_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(*back == a);
  // Writing what was read must give the same text, so no digits are lost on the way through.
  EXPECT_EQ(write_analysis_json(*back), text);
}

TEST(AnalysisInvariants, HoldOnOddTracks) {
  struct Case {
    const char* name;
    decode::DecodedMono audio;
  };
  const Case cases[] = {
      {"white noise", mono(noise(20.0, 22050, 0.5f, 3), 22050)},
      {"patchy noise", mono(patchy_noise(30.0, 16000, 4), 16000)},
      {"silence", mono(std::vector<float>(10 * 22050, 0.0f), 22050)},
      {"quiet hiss", mono(noise(8.0, 44100, 1e-6f, 5), 44100)},
      {"2.0 s of noise", mono(noise(2.0, 22050, 0.5f, 6), 22050)},
      {"2.5 s of noise", mono(noise(2.5, 8000, 0.5f, 7), 8000)},
      {"1.0 s of noise", mono(noise(1.0, 22050, 0.5f, 8), 22050)},
      {"empty", mono({}, 22050)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check_invariants(analyze_track(c.audio, AnalyzeOptions{}, nullptr));
  }
}

TEST(AnalysisInvariants, HoldOnAWholeForm) {
  synth::Track tr = synth::Form::make();
  const Analysis a = analyze_track(mono(std::move(tr.x), tr.rate), AnalyzeOptions{}, nullptr);
  check_invariants(a);
  EXPECT_FALSE(a.hits.empty());
  // With the beat grid found from the track itself: both drops on their
  // downbeats, the silence as a cut before the first and the roll as its build-up.
  using synth::Form;
  std::vector<double> drops;
  for (const Section& s : a.sections)
    if (s.kind == SectionKind::Drop) drops.push_back(s.start);
  // Fatal, because both elements are indexed below.
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_NEAR(drops[0], Form::bar_time(Form::kDrop1), 0.02);
  EXPECT_NEAR(drops[1], Form::bar_time(Form::kDrop2), 0.02);
  bool cut = false, build = false;
  for (const Event& e : a.events) {
    cut |= e.kind == EventKind::Cut && std::fabs(e.end - drops[0]) < 0.02 &&
           std::fabs(e.start - (drops[0] - Form::kBeat)) < 0.02;
    // The build-up must end on the very value the drop section starts at, while its own start has
    // 50 ms of tolerance.
    build |= e.kind == EventKind::Build && e.end == drops[0] && std::fabs(e.start - Form::bar_time(Form::kBuild)) < 0.05;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(build);
}

}  // namespace
