#include <gtest/gtest.h>

#include <cmath>

#include "synth.h"

using namespace tavrik;

namespace {

void add_clicks(synth::Track& tr, double bpm, double from, double to) {
  for (double t = from + 0.1; t < to - 0.3; t += 60.0 / bpm) tr.click(t);
}

synth::Track clicks(double bpm, double seconds) {
  synth::Track tr(seconds, 22050);
  add_clicks(tr, bpm, 0.0, seconds);
  return tr;
}

TempoResult tempo_of(const synth::Track& tr, std::optional<double> hint = std::nullopt) {
  synth::Stages st(tr);
  return estimate_tempo_spans(st.env, tr.rate, analysis_hop(tr.rate), hint, 55.0, 215.0);
}

TEST(Tempo, ClickTracksWithTheOctaveRule) {
  // 70 stays (its double scores below half); 180 falls to 90.
  const std::pair<double, double> cases[] = {{70, 70}, {100, 100}, {128, 128}, {150, 150}, {180, 90}};
  for (auto [bpm, want] : cases) {
    const TempoResult r = tempo_of(clicks(bpm, 30.0));
    EXPECT_NEAR(r.fps, 22050.0 / 110.0, 1e-12);
    ASSERT_EQ(r.spans.size(), 1u) << bpm;
    EXPECT_EQ(r.spans[0].start_frame, 0u);
    EXPECT_EQ(r.spans[0].end_frame, r.onset.size());
    EXPECT_NEAR(r.spans[0].bpm, want, want * 0.004) << bpm;
  }
}

TEST(Tempo, TwoSteadyStretches) {
  synth::Track tr(120.0, 22050);
  add_clicks(tr, 120.0, 0.0, 60.0);
  add_clicks(tr, 140.0, 60.0, 120.0);
  const TempoResult r = tempo_of(tr);
  ASSERT_EQ(r.spans.size(), 2u);
  EXPECT_NEAR(r.spans[0].bpm, 120.0, 0.5);
  EXPECT_NEAR(r.spans[1].bpm, 140.0, 0.5);
  EXPECT_EQ(r.spans[0].start_frame, 0u);
  EXPECT_EQ(r.spans[0].end_frame, r.spans[1].start_frame);
  EXPECT_EQ(r.spans[1].end_frame, r.onset.size());
  EXPECT_NEAR(static_cast<double>(r.spans[1].start_frame) / r.fps, 60.0, 6.0);
}

TEST(Tempo, HintIsHonoured) {
  // Half the tempo of the clicks: no octave rule, no windows.
  const TempoResult r = tempo_of(clicks(140.0, 30.0), 70.0);
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_EQ(r.spans[0].end_frame, r.onset.size());
  EXPECT_GE(r.spans[0].bpm, 70.0 * 0.985);
  EXPECT_LE(r.spans[0].bpm, 70.0 * 1.015);
  // A hint near the true tempo finds it within its 1.5 %.
  const TempoResult near = tempo_of(clicks(128.0, 30.0), 127.0);
  EXPECT_NEAR(near.spans[0].bpm, 128.0, 0.3);
}

TEST(Tempo, AccentsOnTheAndAreNotTwoThirdsOfTheTempo) {
  using synth::Drum;
  using S = synth::Stroke;
  const std::vector<S> hats8{{0, Drum::hat, 0.1f},   {0.5, Drum::hat, 0.1f}, {1, Drum::hat, 0.1f},
                             {1.5, Drum::hat, 0.1f}, {2, Drum::hat, 0.1f},   {2.5, Drum::hat, 0.1f},
                             {3, Drum::hat, 0.1f},   {3.5, Drum::hat, 0.1f}};
  auto with = [](std::vector<S> bar, const std::vector<S>& more) {
    bar.insert(bar.end(), more.begin(), more.end());
    return bar;
  };
  struct Case {
    const char* name;
    double bpm, bar_beats;
    std::vector<S> bar;
    double plain_bpm;  // what the comb alone reads
  };
  const Case cases[] = {
      // Kicks on 1, the "and" of 2 and 4, snares on 2 and 4.
      {"3-3-2 kicks",
       130, 4,
       {{0, Drum::kick, 0.5f}, {1.5, Drum::kick, 1.2f}, {3, Drum::kick, 0.8f}, {1, Drum::snare, 0.1f},
        {3, Drum::snare, 0.1f}},
       130.0 * 2 / 3},
      {"accent on the and of 2",
       140, 4,
       with({{0, Drum::kick, 0.5f}, {1.5, Drum::kick, 0.8f}, {1.5, Drum::snare, 0.4f}, {1, Drum::snare, 0.1f},
             {3, Drum::snare, 0.1f}},
            hats8),
       140.0 * 2 / 3},
      // Triplet feels: eighths at a third of the beat, which the rule's lag
      // test also sees, but the comb at 1.5 times the tempo stays weak.
      {"6/8",
       80, 2,
       {{0, Drum::kick, 0.8f}, {1, Drum::snare, 0.5f}, {0, Drum::hat, 0.25f}, {1.0 / 3, Drum::hat, 0.2f},
        {2.0 / 3, Drum::hat, 0.2f}, {1, Drum::hat, 0.25f}, {4.0 / 3, Drum::hat, 0.2f}, {5.0 / 3, Drum::hat, 0.2f}},
       80},
      {"triplet swing",
       100, 4,
       {{0, Drum::kick, 0.8f}, {2, Drum::kick, 0.8f}, {1, Drum::snare, 0.5f}, {3, Drum::snare, 0.5f},
        {0, Drum::hat, 0.25f}, {2.0 / 3, Drum::hat, 0.2f}, {1, Drum::hat, 0.25f}, {5.0 / 3, Drum::hat, 0.2f},
        {2, Drum::hat, 0.25f}, {8.0 / 3, Drum::hat, 0.2f}, {3, Drum::hat, 0.25f}, {11.0 / 3, Drum::hat, 0.2f}},
       100},
      {"3/4", 90, 3, {{0, Drum::kick, 0.8f}, {1, Drum::hat, 0.3f}, {2, Drum::hat, 0.3f}}, 90},
  };
  for (const Case& c : cases) {
    synth::Track tr(30.0, 22050);
    synth::groove(tr, c.bpm, c.bar_beats, c.bar);
    const TempoResult r = tempo_of(tr);
    const double plain = estimate_tempo(r.onset, r.fps, 55.0, 215.0, 120.0, 0.9, std::nullopt).bpm;
    EXPECT_NEAR(plain, c.plain_bpm, c.plain_bpm * 0.004) << c.name;
    ASSERT_EQ(r.spans.size(), 1u) << c.name;
    EXPECT_NEAR(r.spans[0].bpm, c.bpm, c.bpm * 0.004) << c.name;
    // A hint turns the rule off: the hint's neighbourhood is all there is.
    const double hinted = tempo_of(tr, c.plain_bpm).spans[0].bpm;
    EXPECT_NEAR(hinted, c.plain_bpm, c.plain_bpm * 0.015) << c.name;
  }
}

TEST(EstimateTempo, ThreeHalvesRule) {
  // fps 200 and G = 100: G's beat lag is 120 frames, that of 150 BPM is 80;
  // the rule reads the lags 40 and 60. Each row is one autocorrelation.
  struct Case {
    double G, max_bpm;
    float third, half;  // at 40 and 60 frames
    float faster;       // comb at 1.5 G, against 1 at G
    double want;
  };
  const Case cases[] = {
      {100, 215, 0.2f, 0.1f, 0.71f, 150},   // all three hold
      {100, 215, 0.2f, 0.1f, 0.69f, 100},   // comb share below 0.7
      {100, 215, 0.1f, 0.1f, 0.9f, 100},    // lag test is strict
      {100, 215, 0.1f, 0.2f, 0.9f, 100},    // eighths of G itself
      {100, 149, 0.2f, 0.1f, 0.9f, 100},    // 150 past the search range
      {100, 150, 0.2f, 0.1f, 0.9f, 150},    // its end included
  };
  for (const Case& c : cases) {
    std::vector<float> a(600, 0.0f);
    a[0] = 1.0f;
    a[120] = 1.0f;
    a[40] = c.third;
    a[60] = c.half;
    a[80] = c.faster;
    EXPECT_EQ(prefer_three_halves(a, 200.0, 55.0, c.max_bpm, c.G), c.want) << c.faster << " " << c.max_bpm;
  }
  // 1.5 G must land in [88, 176): the beat lags are scaled with G so the
  // comb and lag tests hold in every row.
  for (auto [G, fires] : {std::pair{58.6, false}, {58.7, true}, {117.3, true}, {117.34, false}}) {
    const double lambda = 200.0 * 60.0 / G;
    std::vector<float> a(1200, 0.0f);
    a[0] = 1.0f;
    auto set = [&](double lag, float v) { a[static_cast<std::size_t>(lag)] = a[static_cast<std::size_t>(lag) + 1] = v; };
    set(lambda, 1.0f);
    set(2 * lambda / 3, 1.0f);
    set(lambda / 3, 0.5f);
    EXPECT_EQ(prefer_three_halves(a, 200.0, 55.0, 215.0, G), fires ? 1.5 * G : G) << G;
  }
}

TEST(Tempo, ShortEnvelopeGivesOneSpan) {
  const TempoResult r = tempo_of(clicks(100.0, 15.0));
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_NEAR(r.spans[0].bpm, 100.0, 0.4);
}

TEST(EstimateTempo, SilenceAndAnEmptyRange) {
  const std::vector<float> silence(4000, 0.0f);
  // Every score is 0: the scan keeps 55, which the octave rule doubles.
  const TempoEstimate e = estimate_tempo(silence, 200.0, 55.0, 215.0, 120.0, 0.9, std::nullopt);
  EXPECT_EQ(e.bpm, 110.0);
  EXPECT_EQ(e.score, 0.0);
  // With min above max only the fine scan around 120 runs.
  EXPECT_EQ(estimate_tempo(silence, 200.0, 200.0, 100.0, 120.0, 0.9, std::nullopt).bpm, 0.995 * 120.0);
  // A hint of 0 cannot hang the search.
  EXPECT_EQ(estimate_tempo(silence, 200.0, 55.0, 215.0, 120.0, 0.9, 0.0).bpm, 0.0);
}

TEST(TempoRuns, Folding) {
  EXPECT_EQ(fold_toward(250.0, 120.0), 125.0);
  EXPECT_EQ(fold_toward(50.0, 120.0), 100.0);
  EXPECT_EQ(fold_toward(40.0, 120.0), 160.0);
  EXPECT_EQ(fold_toward(130.0, 120.0), 130.0);
}

TEST(TempoRuns, Medians) {
  EXPECT_EQ(median_of({3.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(median_of({4.0, 1.0, 2.0, 3.0}), 2.5);
  EXPECT_EQ(median_of({}), 0.0);
  EXPECT_EQ(median_of({7.0}), 7.0);
  // The two middle values of an even count, however the rest lie: the lower
  // one is the largest of the lower half, ties included.
  const std::pair<std::vector<double>, double> cases[] = {
      {{9.0, 1.0, 8.0, 2.0, 7.0, 3.0}, 5.0},        {{5.0, 5.0, 1.0, 9.0}, 5.0},
      {{6.0, 2.0, 2.0, 2.0, 9.0, 0.5}, 2.0},        {{1.0, 2.0, 3.0, 10.0, 20.0, 30.0}, 6.5},
      {{30.0, 20.0, 10.0, 3.0, 2.0, 1.0}, 6.5},     {{-1.0, 4.0, -3.0, 0.0, 2.0, 8.0, -7.0, 1.0}, 0.5},
      {{0.25, 0.75, 0.5, 0.125, 1.0}, 0.5}};
  for (const auto& [v, want] : cases) EXPECT_EQ(median_of(v), want) << v.size();
}

TEST(TempoRuns, ShortRunsMerge) {
  std::vector<TempoRun> runs{{0, 7, {100.0}}, {7, 27, {120.0}}, {27, 34, {140.0}}};
  merge_short_runs(runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first_window, 0u);
  EXPECT_EQ(runs[0].end_window, 34u);
  EXPECT_EQ(runs[0].bpms, (std::vector<double>{100.0, 120.0, 140.0}));
  // A short middle run joins the longer neighbour; the earlier one when equal.
  std::vector<TempoRun> mid{{0, 10, {1}}, {10, 13, {2}}, {13, 30, {3}}};
  merge_short_runs(mid);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[1].first_window, 10u);
  EXPECT_EQ(mid[1].bpms, (std::vector<double>{2, 3}));
  std::vector<TempoRun> tie{{0, 10, {1}}, {10, 13, {2}}, {13, 23, {3}}};
  merge_short_runs(tie);
  EXPECT_EQ(tie[0].end_window, 13u);
  EXPECT_EQ(tie[0].bpms, (std::vector<double>{1, 2}));
  std::vector<TempoRun> one{{0, 3, {1}}};
  merge_short_runs(one);
  EXPECT_EQ(one.size(), 1u);
}

TEST(TempoRuns, WindowsWithin2Point5PercentShareARun) {
  // Five windows at 120, then five at 120 e^x: one run while |x| < 0.025.
  struct Case {
    double x;
    std::size_t runs;
  };
  for (const Case& c : {Case{0.024, 1}, Case{-0.024, 1}, Case{0.026, 2}, Case{-0.026, 2}}) {
    std::vector<TempoWindow> w(10, TempoWindow{0, 0.0, 1.0});
    std::vector<double> smoothed(5, 120.0);
    smoothed.resize(10, 120.0 * std::exp(c.x));
    const std::vector<TempoRun> runs = group_runs(w, smoothed, 99.0);
    ASSERT_EQ(runs.size(), c.runs) << c.x;
    EXPECT_EQ(runs.back().end_window, 10u);
    if (c.runs == 2) {
      EXPECT_EQ(runs[1].first_window, 5u);
    }
  }
  // A silent window extends the run it is in and adds no tempo; a silent
  // first window opens the first run at the global tempo.
  std::vector<TempoWindow> w(4, TempoWindow{0, 0.0, 1.0});
  w[0].score = 0.0;
  w[2].score = 0.0;
  const std::vector<TempoRun> runs = group_runs(w, {150.0, 100.0, 150.0, 99.5}, 99.0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].end_window, 4u);
  EXPECT_EQ(runs[0].bpms, (std::vector<double>{99.0, 100.0, 99.5}));
}

TEST(EstimateTempo, TheFineScanStepsFromACoarseCandidate) {
  // Clicks at 123.4 BPM: the result lies on the fine grid (0.995 + k / 10,000)
  // times one of the coarse candidates 55 * 1.0015^m.
  std::vector<float> e(4000, 0.0f);
  for (double f = 10.0; f < 4000.0; f += 200.0 * 60.0 / 123.4) e[static_cast<std::size_t>(std::lround(f))] = 1.0f;
  const double r = estimate_tempo(e, 200.0, 55.0, 215.0, 120.0, 0.9, std::nullopt).bpm;
  EXPECT_NEAR(r, 123.4, 0.3);
  bool on_grid = false;
  for (double B = 55.0; B <= 215.0; B *= 1.0015) {
    const double k = std::round((r / B - 0.995) / 0.0001);
    if (k >= 0 && k <= 100 && std::fabs(r - (0.995 * B + k * 0.0001 * B)) < 1e-9) on_grid = true;
  }
  EXPECT_TRUE(on_grid) << r;
}

TEST(TempoRuns, CloseNeighboursBecomeOneSpan) {
  std::vector<TempoWindow> w;
  for (std::size_t i = 0; i < 30; ++i) w.push_back({1000 + 400 * i, 0, 1});
  const std::vector<TempoRun> runs{{0, 10, {128.0}}, {10, 20, {129.0}}, {20, 30, {140.0}}};
  const std::vector<TempoSpan> s = runs_to_spans(runs, w, 20000, 120.0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], (TempoSpan{0, w[20].centre_frame, 128.0}));
  EXPECT_EQ(s[1], (TempoSpan{w[20].centre_frame, 20000, 140.0}));
  EXPECT_EQ(runs_to_spans({}, w, 500, 99.0), (std::vector<TempoSpan>{{0, 500, 99.0}}));
}

TEST(TempoRuns, StepsOfTempoSplitARun) {
  // One run of 40 scored windows: the first 20 at 130, then 20 at `later`,
  // each window jittered by `jitter` (in ln) up and down in turn.
  struct Case {
    double later, jitter;
    std::size_t runs;
  };
  const Case cases[] = {
      {132.0, 0.0, 2},     // 1.5 %: two parts at close tempi
      {131.0, 0.0, 1},     // 0.8 % is the least step that counts, 0.77 % is none
      {131.05, 0.0, 2},
      {132.0, 0.001, 2},   // a tight jitter keeps the step
      {132.0, 0.006, 1},   // one as wide as half the step hides it
      {130.0, 0.002, 1},   // a steady tempo is never split
  };
  for (const Case& c : cases) {
    std::vector<TempoWindow> w(40, TempoWindow{0, 0.0, 1.0});
    std::vector<double> smoothed;
    for (std::size_t i = 0; i < 40; ++i)
      smoothed.push_back((i < 20 ? 130.0 : c.later) * std::exp(i % 2 == 0 ? c.jitter : -c.jitter));
    const std::vector<TempoRun> runs = split_steps({{0, 40, {130.0}}}, w, smoothed);
    ASSERT_EQ(runs.size(), c.runs) << c.later << " " << c.jitter;
    if (c.runs == 2) {
      EXPECT_EQ(runs[0].end_window, 20u);
      EXPECT_EQ(runs[1].first_window, 20u);
      EXPECT_EQ(runs[1].end_window, 40u);
      EXPECT_FALSE(runs[0].stepped);
      EXPECT_TRUE(runs[1].stepped);
    }
  }
}

TEST(TempoRuns, ASteppedRunJoinsOnlyANearlyEqualNeighbour) {
  std::vector<TempoWindow> w;
  for (std::size_t i = 0; i < 30; ++i) w.push_back({1000 + 400 * i, 0, 1});
  // 130 then 131 (0.77 %): kept apart after a step, joined without one.
  const std::vector<TempoRun> stepped{{0, 10, {130.0}}, {10, 20, {131.0}, true}, {20, 30, {131.2}, true}};
  const std::vector<TempoSpan> s = runs_to_spans(stepped, w, 20000, 120.0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], (TempoSpan{w[10].centre_frame, 20000, 131.0}));
  const std::vector<TempoRun> plain{{0, 10, {130.0}}, {10, 20, {131.0}}};
  EXPECT_EQ(runs_to_spans(plain, w, 20000, 120.0).size(), 1u);
}

}  // namespace
