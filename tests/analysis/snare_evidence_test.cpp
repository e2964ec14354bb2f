/*
 * Checks the evidence gathered for each snare hit: whether a second burst follows the attack, and
 * a score in decibels from the balance of two frequency bands. Small synthesised signals with
 * known gaps, levels and drum times go in, and the tests work out the expected scores themselves
 * from band_flux and band_energy. Which formula applies depends on the kick list passed in beside
 * the audio, so one recording serves several cases. The later tests follow the debug text from its
 * formatter, through snare_evidence, to a whole analyze_track run. Those that set TAVRIK_DEBUG
 * change the process environment and unset it again, since later checks expect silence.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "synth.h"

using namespace tavrik;

namespace {

// Noise bursts of the given lengths and gains at start times (seconds) after t0.
std::vector<float> bursts(std::uint32_t rate, double t0, std::initializer_list<std::tuple<double, double, float>> b) {
  synth::Track tr(0.3, rate);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> n(-1.0f, 1.0f);
  // One generator with a fixed seed runs on through the bursts, so their noise differs but repeats
  // exactly from run to run.
  for (auto [start, len, gain] : b) tr.add(t0 + start, len, [&](double) { return gain * n(rng); });
  return tr.x;
}

// A 2 kHz tone from t0 whose level steps through the given (length s, gain)
// stretches: a steady level in the burst band, so a dip has an exact depth.
std::vector<float> tone_steps(std::uint32_t rate, double t0, std::initializer_list<std::pair<double, float>> steps) {
  synth::Track tr(0.3, rate);
  double start = t0;
  for (auto [len, gain] : steps) {
    // The sine takes its time from start + u, not u alone, so its phase runs on across a step.
    // Restarting it at each stretch could add a click and blur the dip's depth. start is copied
    // because the loop moves it on.
    tr.add(start, len, [&, start](double u) {
      return gain * static_cast<float>(std::sin(synth::kTwoPi * 2000.0 * (start + u)));
    });
    start += len;
  }
  return tr.x;
}

TEST(SnareEvidence, SecondBurst) {
  const std::uint32_t r = 44100;
  const double t = 0.1;
  struct Case {
    const char* name;
    std::vector<float> x;
    bool want;
  };
  // The gains are amplitudes, so a ratio becomes decibels as 20 log10: 0.2 / 0.5 is about -8 dB,
  // 0.6095 is -4.3 dB and 0.5821 is -4.7 dB. The tones begin 10 ms before the hit and hold for 14
  // ms, which puts the dip 4 to 14 ms after it.
  const Case cases[] = {
      {"one 10 ms burst", bursts(r, t, {{0.0, 0.010, 0.5f}}), false},
      {"two 3 ms bursts 12 ms apart", bursts(r, t, {{0.0, 0.003, 0.5f}, {0.012, 0.003, 0.5f}}), true},
      {"second burst 8 dB lower", bursts(r, t, {{0.0, 0.003, 0.5f}, {0.012, 0.003, 0.2f}}), false},
      {"clap: three bursts", bursts(r, t, {{0.0, 0.003, 0.5f}, {0.010, 0.003, 0.45f}, {0.020, 0.004, 0.4f}}), true},
      {"silence", std::vector<float>(13230, 0.0f), false},
      // A tone settled before the hit, a dip of the given depth for 10 ms, the
      // same level again: a dip counts from 4.5 dB below the running maximum.
      {"dip of 4.3 dB", tone_steps(r, t - 0.01, {{0.014, 0.5f}, {0.010, 0.5f * 0.6095f}, {0.010, 0.5f}}), false},
      {"dip of 4.7 dB", tone_steps(r, t - 0.01, {{0.014, 0.5f}, {0.010, 0.5f * 0.5821f}, {0.010, 0.5f}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(second_burst(c.x, r, t), c.want) << c.name;
  // At 800 Hz the window holds 60 samples, too few.
  EXPECT_FALSE(second_burst(std::vector<float>(240, 0.5f), 800, 0.1));
}

TEST(SnareEvidence, BandEnergyWindows) {
  const std::vector<float> x = bursts(44100, 0.0, {{0.0, 0.3, 0.5f}});
  EXPECT_GT(band_energy(x, 44100, 800.0, 3500.0, 0.0), 0.0);  // no warm-up at the start
  const double end = static_cast<double>(x.size()) / 44100.0;
  // Only eight samples are left from here, and that gives exactly zero, as does a start beyond the
  // end.
  EXPECT_EQ(band_energy(x, 44100, 800.0, 3500.0, end - 8.0 / 44100.0), 0.0);
  EXPECT_EQ(band_energy(x, 44100, 800.0, 3500.0, end + 1.0), 0.0);
}

// The audio stays the same for every case and only the hit lists vary. The kick at 2.0 sounds
// together with the second snare, while the one at 2.11 is close enough to serve as its reference.
struct SnareScene {
  synth::Track tr{8.0, 22050};
  SnareScene() {
    for (double t : {1.0, 2.0, 3.0}) tr.snare(t, 0.5f, static_cast<unsigned>(t));
    for (double t : {0.89, 2.11, 5.5}) tr.kick(t);
    tr.kick(2.0, 0.6f);
  }
};

TEST(SnareEvidence, ScoresWithAndWithoutAKick) {
  SnareScene sc;
  synth::Stages st(sc.tr);
  const auto& x = sc.tr.x;
  const std::uint32_t r = sc.tr.rate;
  const std::vector<Hit> snares{{1.0, HitKind::Snare, 0.9f, 0, 0, 0}, {2.0, HitKind::Snare, 0.8f, 0, 0, 0}};
  // Builds the kick list in time order around the kick at 2.0, whose strength is at_two. The lone
  // kicks have strength 0.5.
  auto kicks_with = [](float at_two, std::vector<double> lone) {
    std::vector<Hit> k;
    for (double t : lone)
      if (t < 2.0) k.push_back({t, HitKind::Kick, 0.5f, 0, 0, 0});
    k.push_back({2.0, HitKind::Kick, at_two, 0, 0, 0});
    for (double t : lone)
      if (t > 2.0) k.push_back({t, HitKind::Kick, 0.5f, 0, 0, 0});
    return k;
  };
  // Expected score without a kick: the flux ratio of the low to the middle band in dB, held to
  // -40..20, plus 10. Equal bands give 10. The comparisons are exact, so the float arithmetic
  // matters here; the 1e-12 terms keep the logarithm finite when a band is empty.
  auto flux_score = [&](double t) {
    const std::size_t f = hit_frame(t, st.fps, st.spec.n_frames);
    const float a = band_flux(st.spec, st.percussive, 150.0f, 420.0f, f);
    const float b = band_flux(st.spec, st.percussive, 800.0f, 3500.0f, f);
    return std::clamp(10.0f * std::log10((a + 1e-12f) / (b + 1e-12f)), -40.0f, 20.0f) + 10.0f;
  };
  const double lo = band_energy(x, r, 800.0, 3500.0, 2.0);
  const double hi = band_energy(x, r, 5000.0, 12000.0, 2.0);
  // Expected score under a kick: high over middle band energy in dB, clamped, then shifted by 3
  // and scaled by 1.5. Equal energies give 4.5, and the range is -55.5 to 34.5.
  auto kick_score = [](double hr, double lr) {
    const double v = std::clamp(10.0 * std::log10((hr + 1e-12) / (lr + 1e-12)), -40.0, 20.0);
    return (static_cast<float>(v) + 3.0f) * 1.5f;
  };

  // A kick of 0.2 with no lone kick in reach: the snare's own band energies.
  std::vector<SnareEvidence> ev = snare_evidence(x, r, st.fps, st.spec, snare_flux(st.spec, st.percussive), kicks_with(0.2f, {5.5}), snares, false);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].score, flux_score(1.0));
  EXPECT_EQ(ev[1].score, kick_score(hi, lo));
  EXPECT_FALSE(ev[1].bursts);

  // A kick of 0.14 does not count.
  ev = snare_evidence(x, r, st.fps, st.spec, snare_flux(st.spec, st.percussive), kicks_with(0.14f, {5.5}), snares, false);
  EXPECT_EQ(ev[1].score, flux_score(2.0));

  // A lone kick 0.11 s away is a reference.
  ev = snare_evidence(x, r, st.fps, st.spec, snare_flux(st.spec, st.percussive), kicks_with(0.5f, {2.11}), snares, false);
  const double ml = band_energy(x, r, 800.0, 3500.0, 2.11), mh = band_energy(x, r, 5000.0, 12000.0, 2.11);
  // The lone kick's energies are taken off the snare's. The high band stops at zero and the middle
  // band at a quarter of its own value: with lo = 1 and ml = 0.9 the divisor is 0.25, not 0.1.
  EXPECT_EQ(ev[1].score, kick_score(std::max(0.0, hi - mh), std::max(0.25 * lo, lo - ml)));
  // Shows that the reference really changed the score, so the check above cannot pass without the
  // subtraction.
  EXPECT_NE(ev[1].score, kick_score(hi, lo));
  // 0.09 s away it is not.
  ev = snare_evidence(x, r, st.fps, st.spec, snare_flux(st.spec, st.percussive), kicks_with(0.5f, {2.09}), snares, false);
  EXPECT_EQ(ev[1].score, kick_score(hi, lo));
  // Nor one whose strength differs by more than 0.35.
  ev = snare_evidence(x, r, st.fps, st.spec, snare_flux(st.spec, st.percussive), {{2.0, HitKind::Kick, 0.9f, 0, 0, 0}, {2.11, HitKind::Kick, 0.5f, 0, 0, 0}}, snares, false);
  EXPECT_EQ(ev[1].score, kick_score(hi, lo));

  // No snare: no records and no lines.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(snare_evidence(x, r, st.fps, st.spec, snare_flux(st.spec, st.percussive), kicks_with(0.5f, {}), {}, true).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SnareEvidence, ClapHitHasASecondBurst) {
  synth::Track tr(3.0, 44100);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> n(-1.0f, 1.0f);
  // Two 4 ms bursts and a 60 ms tail, 11 ms apart, form the clap. The plain snare at 2.0 is the
  // contrast.
  for (double d : {0.0, 0.011, 0.022}) tr.add(1.0 + d, d < 0.02 ? 0.004 : 0.06, [&](double u) {
      return 0.4f * static_cast<float>(std::exp(-u / 0.015)) * n(rng);
    });
  tr.snare(2.0);
  synth::Stages st(tr);
  const std::vector<Hit> snares{{1.0, HitKind::Snare, 1.0f, 0, 0, 0}, {2.0, HitKind::Snare, 1.0f, 0, 0, 0}};
  const std::vector<SnareEvidence> ev = snare_evidence(tr.x, tr.rate, st.fps, st.spec, snare_flux(st.spec, st.percussive), {}, snares, false);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[0].bursts);
  EXPECT_FALSE(ev[1].bursts);
}

TEST(SnareEvidence, DebugLine) {
  // The score is padded to six characters, so 17.3 and -61.5 end in the same column.
  EXPECT_EQ(snare_debug_line(12.5, 0.8f, false, 17.26f, false),
            "snare-band 12.500  s 0.80  kick false  score   17.3  bursts false\n");
  EXPECT_EQ(snare_debug_line(3.25, 1.0f, true, -61.5f, true),
            "snare-band 3.250  s 1.00  kick true  score  -61.5  bursts true\n");
}

TEST(SnareEvidence, DebugSwitchAndOutput) {
  ::unsetenv("TAVRIK_DEBUG");
  EXPECT_FALSE(snare_debug_enabled());
  ::setenv("TAVRIK_DEBUG", "", 1);
  EXPECT_TRUE(snare_debug_enabled());
  ::setenv("TAVRIK_DEBUG", "\xff", 1);
  // The byte 0xff never occurs in valid UTF-8, and a value made of it leaves the switch off
  // although the variable is set.
  EXPECT_FALSE(snare_debug_enabled());
  ::unsetenv("TAVRIK_DEBUG");

  synth::Track tr(3.0, 22050);
  tr.snare(1.0);
  synth::Stages st(tr);
  // The track has no snare at 2.0, yet a record and a line are due for it: they follow the hit
  // list, not the sound.
  const std::vector<Hit> snares{{1.0, HitKind::Snare, 0.75f, 0, 0, 0}, {2.0, HitKind::Snare, 0.5f, 0, 0, 0}};
  testing::internal::CaptureStderr();
  const auto ev = snare_evidence(tr.x, tr.rate, st.fps, st.spec, snare_flux(st.spec, st.percussive), {}, snares, true);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(printed, snare_debug_line(1.0, 0.75f, false, ev[0].score, ev[0].bursts) +
                         snare_debug_line(2.0, 0.5f, false, ev[1].score, ev[1].bursts));
  // Pins the literal text, because the comparison above uses the formatter on both sides.
  EXPECT_EQ(printed.substr(0, 36), "snare-band 1.000  s 0.75  kick false");
  testing::internal::CaptureStderr();
  snare_evidence(tr.x, tr.rate, st.fps, st.spec, snare_flux(st.spec, st.percussive), {}, snares, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

TEST(SnareEvidence, TheAnalysisPrintsOneLinePerSnareWhenAsked) {
  synth::Track tr(4.0, 22050);
  for (double t : {0.5, 1.5, 2.5, 3.5}) tr.kick(t);
  for (double t : {1.0, 2.0, 3.0}) tr.snare(t, 0.5f, static_cast<unsigned>(t));
  decode::DecodedMono d;
  d.sample_rate = tr.rate;
  d.samples = tr.x;
  ::setenv("TAVRIK_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  analyze_track(d, AnalyzeOptions{}, nullptr);
  const std::string printed = testing::internal::GetCapturedStderr();
  ::unsetenv("TAVRIK_DEBUG");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = printed.find("snare-band ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 3u) << printed;
  // rfind from position 0 tests for a prefix. The time is that of the detected hit, 0.999, not the
  // 1.0 at which the drum was placed.
  EXPECT_EQ(printed.rfind("snare-band 0.999  s 1.00  kick false  score ", 0), 0u) << printed;
  testing::internal::CaptureStderr();
  // The same process now prints nothing, so the switch has to be read anew for each analysis, not
  // remembered.
  analyze_track(d, AnalyzeOptions{}, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
