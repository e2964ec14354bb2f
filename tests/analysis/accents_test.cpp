#include <gtest/gtest.h>

#include <cmath>

#include "analysis/accents.h"
#include "curves.h"

using namespace tavrik;

namespace {

Hit hit(double t, HitKind kind, float s, double b = 0.0) { return Hit{t, kind, s, 0.0f, 0.0f, b}; }

TEST(RelativeStrength, AgainstTheLoudEndOfTheKindWithinFourSeconds) {
  std::vector<Hit> h{hit(0.0, HitKind::Kick, 0.5f), hit(0.0, HitKind::Hat, 0.02f), hit(4.0, HitKind::Kick, 0.25f),
                     hit(8.001, HitKind::Kick, 0.8f)};
  relative_strength(h);
  EXPECT_EQ(h[0].p, 1.0f);           // its window: 0.5 and 0.25
  EXPECT_EQ(h[1].p, 0.02f / 0.05f);  // alone: s / 0.05 below 0.05
  EXPECT_EQ(h[2].p, 0.5f);           // 0.25 against 0.5; 8.001 lies 4.001 s away
  EXPECT_EQ(h[3].p, 1.0f);           // alone
  for (const Hit& x : h) EXPECT_EQ(x.a, 0.0f);
}

// A flat track with a spectrogram of silence: no level jump, no rise, no band energy.
struct Flat {
  curves::Curves c{20.0, -20.0f};
  dsp::Spectrogram spec;
  Flat() {
    spec.n_bands = 4;
    spec.n_frames = c.env.frame_db.size();
    spec.centres = {100.0f, 1000.0f, 5000.0f, 10000.0f};
    spec.values.assign(spec.n_bands * spec.n_frames, 0.0f);
  }
  float accent(std::vector<Hit> hits, std::size_t i) {
    onset_accents(hits, spec, c.env, c.fps, 4);
    return hits[i].a;
  }
};

TEST(OnsetAccents, NoveltyAndGate) {
  Flat f;
  // Alone: peak 0.1, novelty ln 3 / ln 3 = 1, weighted 0.45 by the gate at s = 0.28.
  const float g = (0.28f - 0.1f) * 4.0f;
  EXPECT_NEAR(f.accent({hit(5.0, HitKind::Onset, 0.28f, 10.0)}, 0), 0.45f * g * g * (3.0f - 2.0f * g), 1e-6);
  // A soft onset is gated out; from 0.35 on the gate is 1.
  EXPECT_EQ(f.accent({hit(5.0, HitKind::Onset, 0.1f, 10.0)}, 0), 0.0f);
  EXPECT_NEAR(f.accent({hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 0), 0.45f, 1e-6);
  // As loud as the onset a bar earlier: the novelty is negative and adds nothing.
  EXPECT_EQ(f.accent({hit(3.0, HitKind::Onset, 0.5f, 6.0), hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 1), 0.0f);
  // An onset within 0.12 beat of a bar away counts; one further away does not.
  EXPECT_EQ(f.accent({hit(3.0, HitKind::Onset, 0.5f, 6.11), hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 1), 0.0f);
  EXPECT_NEAR(f.accent({hit(3.0, HitKind::Onset, 0.5f, 5.85), hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 1), 0.45f, 1e-6);
  // Louder than the onset a bar earlier (0.2, so peak 0.3) by less than a
  // factor of 3: the novelty counts the factors of 3, unclamped.
  EXPECT_NEAR(f.accent({hit(3.0, HitKind::Onset, 0.2f, 6.0), hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 1),
              0.45 * std::log(0.52 / 0.3) / std::log(3.0), 1e-5);
  // Other kinds get no accent.
  EXPECT_EQ(f.accent({hit(5.0, HitKind::Kick, 0.9f, 10.0)}, 0), 0.0f);
}

TEST(OnsetAccents, LevelJumpAndHighBandRise) {
  Flat f;
  // The level jumps 10 dB at the onset and the high band rises by 1.2 after it.
  f.c.set(5.0, 20.0, -10.0f);
  for (std::size_t i = f.c.frame(5.0); i < f.c.env.high_level.size(); ++i) f.c.env.high_level[i] = 10.0f;
  for (std::size_t i = 0; i < f.c.frame(5.0); ++i) f.c.env.high_level[i] = 8.8f;
  EXPECT_NEAR(f.accent({hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 0), 0.45f + 0.2f + 0.2f, 1e-5);
  // With an onset as loud two bars earlier only the jump and the rise remain.
  EXPECT_NEAR(f.accent({hit(1.0, HitKind::Onset, 0.5f, 2.0), hit(5.0, HitKind::Onset, 0.5f, 10.0)}, 1), 0.4f, 1e-5);
  // A window at the very end of the track clamps to the last frame.
  EXPECT_GE(f.accent({hit(19.99, HitKind::Onset, 0.5f, 39.98)}, 0), 0.45f);
}

}  // namespace
