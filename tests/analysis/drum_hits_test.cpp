#include <gtest/gtest.h>

#include <random>

#include "synth.h"

using namespace tavrik;

namespace {

// Kicks on the beats, snares on the off-beats, hats between them and a bass
// note 0.12 s after every other snare, from 2 s to 10 s at 44,100 Hz, silence around.
struct Pattern {
  synth::Track tr{12.0, 44100};
  std::vector<double> kicks, snares, hats, bass;
  Pattern() {
    for (int k = 0; k < 16; ++k) {
      const double t = 2.0 + k * 0.5;
      if (k % 2 == 0) {
        tr.kick(t);
        kicks.push_back(t);
      } else {
        tr.snare(t, 0.5f, static_cast<unsigned>(k));
        snares.push_back(t);
      }
      tr.hat(t + 0.25, 0.25f, static_cast<unsigned>(100 + k));
      hats.push_back(t + 0.25);
      if (k % 4 == 1) {
        tr.bass(t + 0.12, 98.0, 0.3);
        bass.push_back(t + 0.12);
      }
    }
  }
};

struct Found {
  Pattern p;
  synth::Stages st{p.tr};
  dsp::FilterBank bank = dsp::design_and_filter(p.tr.x, p.tr.rate);
  DrumHits d = drum_hits(st.env, st.fps, bank, st.spec);
  std::vector<Hit> bass = bass_hits(st.spec, st.fps, d.kicks, d.snares, bank);
};

const Found& found() {
  static const Found f;
  return f;
}

// Each time has a hit of at least min_s within 5 ms, and every such hit is at one of the times.
void expect_matches(const std::vector<Hit>& hits, const std::vector<double>& times, float min_s, const char* what) {
  for (double t : times) {
    bool hit = false;
    for (const Hit& h : hits) hit = hit || (std::fabs(h.t - t) < 0.005 && h.s >= min_s);
    EXPECT_TRUE(hit) << what << " missing at " << t;
  }
  for (const Hit& h : hits) {
    if (h.s < min_s) continue;
    bool known = false;
    for (double t : times) known = known || std::fabs(h.t - t) < 0.005;
    EXPECT_TRUE(known) << what << " at " << h.t << " s " << h.s;
  }
}

TEST(DrumHits, PatternAtKnownTimes) {
  const Found& f = found();
  expect_matches(f.d.kicks, f.p.kicks, 0.0f, "kick");
  expect_matches(f.d.snares, f.p.snares, 0.5f, "snare");
  expect_matches(f.d.hats, f.p.hats, 0.3f, "hat");
  expect_matches(f.bass, f.p.bass, 0.0f, "bass");
  for (const Hit& h : f.d.kicks) EXPECT_EQ(h.kind, HitKind::Kick);
  for (const Hit& h : f.bass) EXPECT_EQ(h.kind, HitKind::Bass);
}

TEST(DrumHits, NothingInSilenceAndListsOrdered) {
  const Found& f = found();
  for (const std::vector<Hit>* list : {&f.d.kicks, &f.d.snares, &f.d.hats, &f.d.onsets, &f.bass}) {
    ASSERT_FALSE(list->empty());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Hit& h = (*list)[i];
      EXPECT_GT(h.t, 1.99);
      EXPECT_LT(h.t, 10.1);
      EXPECT_TRUE(h.s >= 0.0f && h.s <= 1.0f);
      EXPECT_EQ(h.a, 0.0f);
      EXPECT_EQ(h.b, 0.0);
      if (i > 0) {
        EXPECT_GE(h.t - (*list)[i - 1].t, 0.02);
      }
    }
  }
  for (std::size_t i = 1; i < f.bass.size(); ++i) EXPECT_GE(f.bass[i].t - f.bass[i - 1].t, 0.05);
}

TEST(DrumHits, OnsetsFollowEveryEvent) {
  const Found& f = found();
  std::vector<double> all = f.p.kicks;
  all.insert(all.end(), f.p.snares.begin(), f.p.snares.end());
  all.insert(all.end(), f.p.hats.begin(), f.p.hats.end());
  for (double t : all) {
    bool hit = false;
    for (const Hit& h : f.d.onsets) hit = hit || std::fabs(h.t - t) < 0.005;
    EXPECT_TRUE(hit) << t;
  }
}

TEST(BassHits, NoteUnderAStrongKickIsNotABassHit) {
  // The same note on a kick and 0.1 s after one.
  synth::Track tr(8.0, 22050);
  for (int k = 0; k < 6; ++k) tr.kick(1.0 + k, 0.8f);
  tr.bass(2.0, 98.0, 0.4);
  tr.bass(4.1, 98.0, 0.4);
  synth::Stages st(tr);
  const dsp::FilterBank bank = dsp::design_and_filter(tr.x, tr.rate);
  const DrumHits d = drum_hits(st.env, st.fps, bank, st.spec);
  const std::vector<Hit> b = bass_hits(st.spec, st.fps, d.kicks, d.snares, bank);
  ASSERT_FALSE(b.empty());
  for (const Hit& h : b) EXPECT_FALSE(std::fabs(h.t - 2.0) < 0.1) << h.t;
  bool late = false;
  // The tail of the kick before it delays the refined time a little.
  for (const Hit& h : b) late = late || std::fabs(h.t - 4.1) < 0.025;
  EXPECT_TRUE(late);
}

TEST(BandFlux, WindowsAndRises) {
  // One band at 1 kHz, values given per frame.
  dsp::Spectrogram s;
  s.centres = {1000.0f};
  s.n_bands = 1;
  s.n_frames = 40;
  s.values.assign(40, 0.0f);
  for (std::size_t t = 0; t < 40; ++t) s.values[t] = t < 10 ? 0.0f : 2.0f;
  EXPECT_EQ(band_flux(s, s.values, 500.0f, 2000.0f, 3), 4.0f);  // frames 3-12 against frame 0
  EXPECT_EQ(band_flux(s, s.values, 500.0f, 2000.0f, 15), 4.0f);  // frames 15-24 against 1-10
  EXPECT_EQ(band_flux(s, s.values, 500.0f, 2000.0f, 24), 0.0f);  // frames 10-19 hold the new level
  EXPECT_EQ(band_flux(s, s.values, 1500.0f, 2000.0f, 3), 0.0f);  // no band in range
  EXPECT_EQ(band_flux(s, s.values, 500.0f, 2000.0f, 40), 0.0f);  // past the end
  // A falling band gives nothing.
  for (std::size_t t = 0; t < 40; ++t) s.values[t] = t < 10 ? 2.0f : 0.0f;
  EXPECT_EQ(band_flux(s, s.values, 500.0f, 2000.0f, 12), 0.0f);
  s.n_frames = 15;
  s.values.resize(15);
  EXPECT_EQ(band_flux(s, s.values, 500.0f, 2000.0f, 3), 0.0f);
}

TEST(BandFlux, CurveIsTheFluxAtEveryFrame) {
  // Random bands, some values repeated so that windows tie; lengths around
  // the shortest that has flux and the ten-frame windows, and ranges of no,
  // one and every band.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 40);
  const std::vector<float> centres{100.0f, 200.0f, 400.0f, 800.0f};
  for (std::size_t T : {0u, 10u, 15u, 16u, 17u, 23u, 24u, 25u, 33u, 300u}) {
    dsp::Spectrogram s;
    s.centres = centres;
    s.n_bands = centres.size();
    s.n_frames = T;
    for (std::size_t i = 0; i < centres.size() * T; ++i) s.values.push_back(0.05f * static_cast<float>(level(rng)));
    const std::pair<float, float> ranges[] = {{1000.0f, 2000.0f}, {150.0f, 250.0f}, {50.0f, 1000.0f}};
    for (auto [lo, hi] : ranges) {
      const std::vector<float> curve = band_flux_curve(s, s.values, lo, hi);
      ASSERT_EQ(curve.size(), T);
      for (std::size_t j = 0; j < T; ++j)
        ASSERT_EQ(curve[j], band_flux(s, s.values, lo, hi, j)) << "T " << T << " lo " << lo << " frame " << j;
      // At chosen frames, in any order and past the end, as one by one.
      std::vector<std::size_t> frames{T + 3, 0};
      for (std::size_t j = T; j-- > 0;) frames.push_back(j);
      const std::vector<float> at = band_flux_at(s, s.values, lo, hi, frames);
      ASSERT_EQ(at.size(), frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(at[i], band_flux(s, s.values, lo, hi, frames[i])) << "T " << T << " lo " << lo << " at " << i;
    }
  }
}

TEST(DrumHits, SpacingAndStrengthAtPeaks) {
  // Without filtered envelopes the refined time is the peak time itself.
  const dsp::FilterBank none;
  std::vector<float> E(300, 0.0f);
  E[200] = 1.0f;
  E[203] = 0.5f;  // 15 ms later: dropped
  E[207] = 0.8f;  // 35 ms: kept
  const std::vector<Hit> h = hits_at_peaks(E, {200, 203, 207}, 200.0, HitKind::Snare, none);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].t, 1.0);
  EXPECT_EQ(h[1].t, 207.0 / 200.0);
  EXPECT_EQ(h[0].s, 1.0f);  // 98th percentile of {1, 0.5, 0.8} is 1
  EXPECT_EQ(h[1].s, 0.8f);
  EXPECT_EQ(h[1].kind, HitKind::Snare);
  EXPECT_EQ(hits_at_peaks(E, {200, 204}, 200.0, HitKind::Hat, none).size(), 2u);  // 20 ms apart
}

TEST(DrumHits, SubframeOffset) {
  const std::vector<float> E{0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 2.0f};
  EXPECT_EQ(subframe_offset(E, 0), 0.0);
  EXPECT_EQ(subframe_offset(E, 5), 0.0);
  EXPECT_EQ(subframe_offset(E, 3), 0.0);  // flat: no curvature
  EXPECT_DOUBLE_EQ(subframe_offset(E, 1), 0.5 * (0.0 - 0.5) / (0.0 - 2.0 + 0.5));
}

TEST(DrumHits, SnareSelectionIsLocal) {
  // Twelve loud candidates with a weak one among them, then eighteen quiet ones.
  std::vector<PeakCandidate> c;
  for (std::size_t i = 0; i < 30; ++i) c.push_back({i * 10, i < 12 ? 100.0f : 1.0f, true});
  c[5].value = 2.0f;
  c.push_back({305, 1000.0f, false});  // never selected
  const std::vector<std::size_t> snare = next_strong_candidate(c, HitKind::Snare);
  auto has = [](const std::vector<std::size_t>& v, std::size_t f) { return std::find(v.begin(), v.end(), f) != v.end(); };
  EXPECT_FALSE(has(snare, 50));   // below 3 % of its neighbours
  EXPECT_TRUE(has(snare, 250));   // quiet among quiet ones
  EXPECT_FALSE(has(snare, 305));
  const std::vector<std::size_t> kick = next_strong_candidate(c, HitKind::Kick);
  EXPECT_EQ(kick.size(), 11u);  // 10 % of the 90th percentile (100)
  EXPECT_TRUE(next_strong_candidate({{3, 5.0f, false}}, HitKind::Hat).empty());
}

TEST(DrumHits, KickReferencesNeedEight) {
  synth::Track tr(6.0, 22050);
  for (int k = 0; k < 8; ++k) tr.kick(0.5 + 0.6 * k);
  synth::Stages st(tr);
  std::vector<Hit> kicks;
  for (int k = 0; k < 8; ++k) kicks.push_back({0.5 + 0.6 * k, HitKind::Kick, 0.25f, 0, 0, 0});
  EXPECT_TRUE(kick_refs(kicks, st.spec, st.fps).valid);
  kicks.back().s = 0.24f;
  const KickRefs r = kick_refs(kicks, st.spec, st.fps);
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.mid_ratio, 0.0f);
}

TEST(BassHits, LogCompression) {
  EXPECT_EQ(log_compress_10(0.0f), 0.0f);
  EXPECT_EQ(log_compress_10(1.0f), static_cast<float>(std::log(11.0)));
  EXPECT_EQ(log_compress_1000(0.001f), static_cast<float>(std::log(2.0)));
}

TEST(BassHits, RefinedTimesCloserThan50msGiveOneHit) {
  // One 100 Hz band rising at frames 200 and 214 (70 ms apart), and a
  // low-band envelope (1 ms a value) whose rises put the refined times of the
  // two peaks gap_ms apart.
  for (auto [gap_ms, hits] : {std::pair{40, 1u}, {49, 1u}, {51, 2u}, {60, 2u}}) {
    dsp::Spectrogram s;
    s.centres = {100.0f};
    s.n_bands = 1;
    s.n_frames = 400;
    for (std::size_t t = 0; t < 400; ++t) s.values.push_back(t < 200 ? 0.0f : t < 214 ? 1.0f : 3.0f);
    dsp::FilterBank bank;
    bank.env_rate = 1000.0;
    bank.low_env.assign(2000, 0.0f);
    const std::size_t second = 1060, first = second - static_cast<std::size_t>(gap_ms);
    for (std::size_t i = first; i < first + 15; ++i) bank.low_env[i] = 1.0f;
    for (std::size_t i = second; i < 2000; ++i) bank.low_env[i] = 1.0f;
    const std::vector<Hit> b = bass_hits(s, 200.0, {}, {}, bank);
    ASSERT_EQ(b.size(), hits) << gap_ms;
    // Each rise is found at a quarter of its height, plus the kick and bass lead.
    EXPECT_NEAR(b[0].t, (static_cast<double>(first) - 0.75) / 1000.0 + 0.0018, 1e-9) << gap_ms;
  }
}

TEST(DrumHits, SnareAndHatBandTests) {
  // Bands in each tested range, all rising from 0 at frame 100; flux is the
  // square of the new value. Low band flux 10,000: a snare needs mid-band flux
  // of 0.003 of it (30), a hat high-band flux of 0.002 of low + low-mid + mid.
  struct Case {
    HitKind kind;
    float lowmid_flux, mid_flux, high_flux;
    bool hit;
  };
  const Case cases[] = {
      {HitKind::Snare, 0.0f, 31.0f, 0.0f, true},     {HitKind::Snare, 0.0f, 29.0f, 0.0f, false},
      {HitKind::Hat, 0.0f, 0.0f, 21.0f, true},       {HitKind::Hat, 0.0f, 0.0f, 19.0f, false},
      {HitKind::Hat, 1000.0f, 2000.0f, 27.0f, true}, {HitKind::Hat, 1000.0f, 2000.0f, 25.0f, false},  // 0.002 of 13,000
  };
  for (const Case& c : cases) {
    dsp::Spectrogram s;
    s.centres = {100.0f, 200.0f, 1000.0f, 10000.0f};
    s.n_bands = 4;
    s.n_frames = 200;
    for (float v : {10000.0f, c.lowmid_flux, c.mid_flux, c.high_flux})
      for (std::size_t t = 0; t < 200; ++t) s.values.push_back(t < 100 ? 0.0f : std::sqrt(v));
    std::vector<float> E(200, 0.0f);
    E[100] = 1.0f;
    const std::vector<Hit> h = detect_drum_hits(E, 200.0, c.kind, 0.0f, 0.0f, 0, dsp::FilterBank{}, s, KickRefs{});
    EXPECT_EQ(h.size(), c.hit ? 1u : 0u) << static_cast<int>(c.kind) << " " << c.lowmid_flux << " " << c.mid_flux << " " << c.high_flux;
  }
}

TEST(BassHits, NoBandsNoHits) {
  dsp::Spectrogram s;
  s.centres = {400.0f, 800.0f};
  s.n_bands = 2;
  s.n_frames = 100;
  s.values.assign(200, 1.0f);
  EXPECT_TRUE(bass_hits(s, 200.0, {}, {}, dsp::FilterBank{}).empty());
}

}  // namespace

namespace {

TEST(DrumHits, HatsThatEchoAStrongSnareArePruned) {
  const Found& f = found();
  std::vector<Hit> snares;
  for (double t : f.p.snares) snares.push_back({t, HitKind::Snare, 0.5f, 0, 0, 0});
  auto hat = [](double t) { return Hit{t, HitKind::Hat, 0.5f, 0, 0, 0}; };
  const double s0 = f.p.snares[2];
  const std::vector<Hit> hats{hat(s0 + 0.010), hat(s0 + 0.020), hat(f.p.hats[0])};
  const std::vector<Hit> kept = prune_hats(hats, snares, f.st.spec, f.st.fps);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].t, s0 + 0.020);
  // Five strong snares set no level; a weak snare never removes a hat.
  std::vector<Hit> few(snares.begin(), snares.begin() + 5);
  EXPECT_EQ(prune_hats(hats, few, f.st.spec, f.st.fps).size(), 3u);
  snares[2].s = 0.44f;
  EXPECT_EQ(prune_hats(hats, snares, f.st.spec, f.st.fps).size(), 3u);
}

}  // namespace

namespace {

// A sampled kick: a short click, then a 45 Hz body that jumps to 30 % and
// swells to its peak 100 ms after the attack, so that its low envelope is still
// rising past the refinement window, with ripple troughs inside the body.
void swelling_kick(synth::Track& tr, double t) {
  tr.add(t, 0.4, [](double u) {
    const double level = 0.3 * (1.0 - std::exp(-u / 0.002)) + (u / 0.1) * std::exp(1.0 - u / 0.1);
    const double phase = synth::kTwoPi * 45.0 * u;
    const double body = level * (std::sin(phase) + 0.5 * std::sin(2.0 * phase));
    const double click = std::exp(-u / 0.002) * std::sin(synth::kTwoPi * 2500.0 * u);
    return static_cast<float>(0.48 * body + 0.18 * click);
  });
}

// A tom: a decaying 150 Hz tone that falls a little in pitch.
void tom(synth::Track& tr, double t) {
  tr.add(t, 0.4, [](double u) {
    const double phase = 130.0 * u + 20.0 * 0.05 * (1.0 - std::exp(-u / 0.05));
    return static_cast<float>(0.7 * std::exp(-u / 0.12) * std::sin(synth::kTwoPi * phase));
  });
}

// One drum on every beat at 120 BPM, with hats on the eighths; the hits of the
// whole analysis.
template <class Drum>
std::vector<Hit> hits_of_drum_on_the_beats(Drum&& drum, std::vector<double>& beats) {
  synth::Track tr(20.0, 44100);
  for (int k = 0; k < 36; ++k) {
    const double t = 0.5 + 0.5 * k;
    drum(tr, t);
    beats.push_back(t);
    tr.hat(t + 0.25, 0.1f, static_cast<unsigned>(k + 500));
  }
  decode::DecodedMono audio;
  audio.samples = tr.x;
  audio.sample_rate = tr.rate;
  return analyze_track(audio, {}, nullptr).hits;
}

int beats_with_a_kick(const std::vector<Hit>& hits, const std::vector<double>& beats) {
  int n = 0;
  for (double t : beats)
    n += std::any_of(hits.begin(), hits.end(),
                     [&](const Hit& h) { return h.kind == HitKind::Kick && std::fabs(h.t - t) <= 0.03; });
  return n;
}

TEST(KickTiming, SwellingBodyKeepsTheKickAtItsAttack) {
  std::vector<double> beats;
  const std::vector<Hit> hits = hits_of_drum_on_the_beats(swelling_kick, beats);
  EXPECT_GE(beats_with_a_kick(hits, beats), static_cast<int>(beats.size()) - 1);
}

// A bar's kicks, snares and eighth hats at 120 BPM for 20 s, with or without a
// plucked bass note on the "and" of every beat; the whole analysis's hits.
std::vector<Hit> hits_of_groove(bool with_bass, std::vector<double>& notes) {
  synth::Track tr(20.0, 44100);
  for (int k = 0; k < 36; ++k) {
    const double t = 0.5 + 0.5 * k;
    if (k % 2 == 0) tr.kick(t);
    else tr.snare(t, 0.5f, static_cast<unsigned>(k));
    tr.hat(t, 0.2f, static_cast<unsigned>(k + 300));
    tr.hat(t + 0.25, 0.2f, static_cast<unsigned>(k + 500));
    if (with_bass) {
      tr.pluck(t + 0.25, k % 4 < 2 ? 55.0 : 73.4, 0.2);
      notes.push_back(t + 0.25);
    }
  }
  decode::DecodedMono audio;
  audio.samples = tr.x;
  audio.sample_rate = tr.rate;
  return analyze_track(audio, {}, nullptr).hits;
}

TEST(BassHits, NotesBetweenTheDrumsAndNoneFromTheDrums) {
  // The kick band's own candidates fire on the notes too; the hats and the
  // kicks' tails leave low-band flux of their own.
  for (const bool with_bass : {false, true}) {
    std::vector<double> notes;
    const std::vector<Hit> hits = hits_of_groove(with_bass, notes);
    int found = 0, stray = 0;
    for (const Hit& h : hits) {
      if (h.kind != HitKind::Bass) continue;
      const bool on_a_note = std::any_of(notes.begin(), notes.end(), [&](double t) { return std::fabs(h.t - t) < 0.03; });
      (on_a_note ? found : stray) += 1;
    }
    EXPECT_LE(stray, 1) << "with bass " << with_bass;
    if (with_bass) {
      EXPECT_GE(found, static_cast<int>(notes.size()) * 9 / 10);
    }
  }
}

// A kick of a given shape starting at t: a pitch sweep from `start_hz` down to
// 50 Hz whose level rises to its peak `peak_s` after the start, with, when
// `click_lead_s` is above zero, a 2 ms click at t and the body that much later;
// `with_bass`, a bass note that starts with it and a pluck on its "and".
struct KickShape {
  const char* name;
  double click_lead_s;
  double peak_s;
  double start_hz = 150.0;
  bool with_bass = false;
};

void shaped_kick(synth::Track& tr, double t, const KickShape& k) {
  if (k.click_lead_s > 0.0)
    tr.add(t, 0.01, [](double u) {
      return static_cast<float>(0.5 * std::exp(-u / 0.002) * std::sin(synth::kTwoPi * 3000.0 * u));
    });
  tr.add(t + k.click_lead_s, 0.4, [&](double u) {
    const double level = k.peak_s <= 0.002 ? std::exp(-u / 0.08) : (u / k.peak_s) * std::exp(1.0 - u / k.peak_s);
    const double phase = 50.0 * u + (k.start_hz - 50.0) * 0.025 * (1.0 - std::exp(-u / 0.025));
    return static_cast<float>(0.8 * level * std::sin(synth::kTwoPi * phase));
  });
}

// Through the whole analysis, which moves the kicks to their starts after
// every stage: none moved onto a bass note or twice. A click well ahead of its
// body with nothing under it is left out: it keeps the body's time, as a hat
// ahead of a kick whose sample starts late must (kick_starts.h).
TEST(KickTiming, EveryShapeIsPlacedAtItsStartOnce) {
  const KickShape shapes[] = {
      {"plain sweep", 0.0, 0.002},
      {"peak 30 ms after the start", 0.0, 0.03},
      {"peak 46 ms after the start", 0.0, 0.046},
      {"sweep from 450 Hz", 0.0, 0.002, 450.0},
      {"sweep from 300 Hz, its click 5 ms before it", 0.005, 0.002, 300.0},
      {"click 8 ms before the body, on a bass note", 0.008, 0.002, 150.0, true},
      {"click 14 ms before the body, on a bass note", 0.014, 0.002, 150.0, true},
      {"sweep from 450 Hz, on a bass note", 0.0, 0.002, 450.0, true},
  };
  for (const KickShape& shape : shapes) {
    std::vector<double> beats;
    const std::vector<Hit> hits = hits_of_drum_on_the_beats(
        [&](synth::Track& tr, double t) {
          shaped_kick(tr, t, shape);
          if (shape.with_bass) {
            tr.bass(t, 55.0, 0.2, 0.2f);
            tr.pluck(t + 0.25, 73.4, 0.2, 0.2f);
          }
        },
        beats);
    int kicks = 0, placed = 0, twice = 0;
    for (const Hit& h : hits) kicks += h.kind == HitKind::Kick;
    for (double t : beats) {
      int near = 0;
      for (const Hit& h : hits)
        if (h.kind == HitKind::Kick && std::fabs(h.t - t) <= 0.03) {
          ++near;
          placed += std::fabs(h.t - t) <= 0.005;
        }
      twice += near > 1;
    }
    const int n = static_cast<int>(beats.size());
    EXPECT_GE(placed, n - 1) << shape.name;
    EXPECT_EQ(twice, 0) << shape.name;
    EXPECT_LE(kicks, n) << shape.name;
  }
}

TEST(KickTiming, TomStaysATom) {
  std::vector<double> beats;
  const std::vector<Hit> hits = hits_of_drum_on_the_beats(tom, beats);
  EXPECT_EQ(beats_with_a_kick(hits, beats), 0);
  EXPECT_TRUE(std::none_of(hits.begin(), hits.end(), [](const Hit& h) { return h.kind == HitKind::Kick; }));
}

}  // namespace
