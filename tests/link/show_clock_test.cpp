/*
 * Drives the playhead follower with made-up arrival times, so no case depends on the real clock.
 * Samples set or adjust a line given by an anchor time, an anchor position and a rate, and
 * clock_position reads that line at a chosen moment. The cases fix when a sample bends the line,
 * when it counts as a jump and when it starts a new line without one. All of this state lives in
 * the Clock that each case creates.
 */
#include "link/show_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrik {
namespace {

// The defaults describe a clock running at 30 fps in one folder without a time stamp, so a case
// spells out only what it varies.
void sample(Clock& c, double now, double pos, double fps = 30.0, bool run = true,
            std::optional<std::string> folder = std::string("F"), std::string src = "clock",
            std::optional<double> ms = std::nullopt, double age = 0.0) {
  playhead_follower(c, now, pos, fps, run, std::move(folder), std::move(src), ms, age);
}

TEST(PlayheadFollower, LateSamplesDoNotPullTheLineBackAndAJumpRestartsIt) {
  Clock c;
  sample(c, 0.0, 100.0);
  for (int i = 1; i <= 50; ++i) {
    const double t = 0.01 * i;
    // Every seventh sample arrives 20 ms late with the position of its due time, which puts it 0.6
    // frames behind the line. At 0.6 s the line must still read 100 + 30 * 0.6 = 118.
    sample(c, i % 7 == 0 ? t + 0.02 : t, 100.0 + 30.0 * t);
  }
  EXPECT_NEAR(clock_position(c, 0.6), 118.0, 0.01);
  EXPECT_EQ(c.jumps, 0u);

  // The line stands near 118.3 here, so 400 is far off and becomes the new anchor; 10 ms later the
  // position is 400.3.
  sample(c, 0.61, 400.0);
  EXPECT_EQ(c.jumps, 1u);
  EXPECT_NEAR(clock_position(c, 0.62), 400.3, 0.01);
}

// A running line at 30 fps anchored at (0, 0), then one sample at now 1.0.
TEST(PlayheadFollower, JumpThresholdsOnTheLine) {
  struct Case {
    double offset;  // frames from the line
    bool jump;
  };
  // The tolerance is lopsided: a jump starts between 1.4 and 1.6 frames ahead, but only between 7
  // and 8 behind, since a sample that is merely delivered late looks as if it were behind.
  for (const Case k : {Case{1.4, false}, Case{1.6, true}, Case{-7.0, false}, Case{-8.0, true}}) {
    Clock c;
    sample(c, 0.0, 0.0);
    sample(c, 0.5, 15.0);
    sample(c, 1.0, 30.0 + k.offset);
    EXPECT_EQ(c.jumps, k.jump ? 1u : 0u) << k.offset;
    // A jump re-anchors on the sample; otherwise the line keeps its anchor time.
    EXPECT_DOUBLE_EQ(c.anchor_time, k.jump ? 1.0 : 0.0) << k.offset;
  }
}

TEST(PlayheadFollower, StampedSamplesJumpOnTheStampedPrediction) {
  Clock c;
  sample(c, 0.0, 0.0, 30.0, true, "F", "clock", 1000.0);
  // On the line by arrival time, but 1.5 frames off by the stamps.
  sample(c, 0.5, 15.0, 30.0, true, "F", "clock", 1450.0);
  // The stamps advance by 450 ms, or 13.5 frames, while the position moved by 15.
  EXPECT_EQ(c.jumps, 1u);
  // Within a frame of the stamped prediction: the line goes on.
  sample(c, 1.0, 30.0, 30.0, true, "F", "clock", 1950.0);
  EXPECT_EQ(c.jumps, 1u);
  // The anchor is still that of the jump at 0.5, so the third sample did not start another line.
  EXPECT_DOUBLE_EQ(c.anchor_time, 0.5);
}

TEST(PlayheadFollower, ChangesOfFolderSourceRateOrARestartAreNoJumps) {
  struct Case {
    const char* what;
    double fps;
    std::optional<std::string> folder;
    std::string src;
  };
  for (const Case& k : {Case{"folder", 30.0, std::string("G"), "clock"}, Case{"no folder", 30.0, std::nullopt, "clock"},
                        Case{"source", 30.0, std::string("F"), "ltc"}, Case{"rate", 25.0, std::string("F"), "clock"}}) {
    Clock c;
    sample(c, 0.0, 0.0);
    // Position 900 lies far off the old line, which would expect 15, so only the change of folder,
    // source or rate keeps this from counting as a jump. The new line starts on the sample.
    sample(c, 0.5, 900.0, k.fps, true, k.folder, k.src);
    EXPECT_EQ(c.jumps, 0u) << k.what;
    EXPECT_DOUBLE_EQ(c.anchor_time, 0.5) << k.what;
    EXPECT_DOUBLE_EQ(c.anchor_pos, 900.0) << k.what;
  }
  Clock c;
  sample(c, 0.0, 0.0);
  sample(c, 0.1, 3.0, 30.0 + 1e-7);
  EXPECT_DOUBLE_EQ(c.anchor_time, 0.0) << "a rate within 1e-6 keeps the line";
}

TEST(PlayheadFollower, StoppedSamplesGiveTheirPositionAtAnyTime) {
  Clock c;
  sample(c, 0.0, 50.0);
  sample(c, 1.0, 75.0, 30.0, false);
  EXPECT_FALSE(c.running);
  // A stopped clock does not extrapolate: four seconds later it still gives 75.
  EXPECT_DOUBLE_EQ(clock_position(c, 5.0), 75.0);
  sample(c, 2.0, 500.0, 30.0, true);  // a start after a stop restarts the line
  EXPECT_EQ(c.jumps, 0u);
  // Half a second after the restart at 500 the line has moved 15 frames.
  EXPECT_DOUBLE_EQ(clock_position(c, 2.5), 515.0);
}

TEST(PlayheadFollower, UnusableNumbersFallBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double fps : {0.0, -25.0, inf, nan}) {
    Clock c;
    sample(c, 0.0, 10.0, fps);
    EXPECT_DOUBLE_EQ(c.fps, 30.0) << fps;
  }
  Clock c;
  // A time stamp that is not a number is dropped, and a negative age becomes 0.
  sample(c, 0.0, 10.0, 30.0, false, "F", "clock", nan, -3.0);
  EXPECT_FALSE(c.ms.has_value());
  EXPECT_DOUBLE_EQ(c.age_s, 0.0);
  // An unusable position leaves the last good one, 10, in place.
  sample(c, 1.0, nan, 30.0, false, "F", "clock", std::nullopt, nan);
  EXPECT_DOUBLE_EQ(c.pos_frames, 10.0);
  EXPECT_DOUBLE_EQ(c.age_s, 0.0);
  sample(c, 2.0, 10.0, 30.0, false, "F", "ltc", 5.0, 0.15);
  EXPECT_EQ(c.ms, 5.0);
  EXPECT_DOUBLE_EQ(c.age_s, 0.15);
  EXPECT_EQ(c.src, "ltc");
  EXPECT_DOUBLE_EQ(c.updated_s, 2.0);
}

TEST(PlayheadFollower, TheWindowKeepsTwoSeconds) {
  Clock c;
  sample(c, 0.0, 0.0);
  sample(c, 0.5, 15.0 + 1.0);  // punctual-looking, 1 frame ahead
  // These samples lie exactly on the line at 1.0 to 3.0 s, so the sample at 0.5 is the only one
  // off it.
  for (int i = 2; i <= 6; ++i) sample(c, 0.5 * i, 15.0 * i);
  // The +1 offset of t = 0.5 has left the window by t = 3.0.
  EXPECT_NEAR(c.anchor_pos, 0.0, 1e-9);
  // At 3.0 s a window of two seconds reaches back to 1.0, so the entries of 0.0 and 0.5 must be
  // gone.
  for (const auto& [t, off] : c.history) EXPECT_GE(t, 1.0);
}

}  // namespace
}  // namespace tavrik
