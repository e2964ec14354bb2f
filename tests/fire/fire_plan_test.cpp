// The firing pass's decisions on their own, without a clock: each case states
// what the pass knows and what it must decide.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fire/fire_plan.h"
#include "support.h"

namespace tavrik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Opens the gates for firing from the show clock on play. Live OSC stays off, and so do the Tollix
// record flags; tests switch on what they need.
FireGates armed_play() {
  FireGates g;
  g.arm = true;
  g.when = ArmWhen::Play;
  g.linked = true;
  return g;
}

// A position that passes each check on the clock. folder_match keeps its default, which must be
// true for the firing cases to hold; tests turn one flag off at a time.
Position running_at(double pos_frames, double fps, double jump_mark = 0.0) {
  Position p;
  p.fps = fps;
  p.pos_frames = pos_frames;
  p.jump_mark = jump_mark;
  p.running = true;
  p.fresh = true;
  return p;
}

// What a previous pass left behind while it was firing. plan_start compares it with the new
// position, schedule number and jump mark to tell a steady run from a restart.
PassMemory firing_at(double pos_frames, std::uint64_t gen, double jump_mark = 0.0) {
  PassMemory m;
  m.gen = gen;
  m.pos_frames = pos_frames;
  m.jump_mark = jump_mark;
  m.firing = true;
  return m;
}

TEST(FirePlanStart, RestartsAndWhereTheyPlayFrom) {
  // Restarts differ in their flags. A new gen alone restarts a little behind the playhead, with
  // neither flag set. A jump, seen as a large step in position or a changed jump_mark, sets jumped
  // and fresh_start. A pass that was not firing before is a fresh start without a jump.
  struct Case {
    const char* name;
    PassMemory memory;
    bool preview;
    Position p;
    std::optional<double> clock_start;
    bool restart, jumped, fresh_start;
    double first_frame;  // when restart
    bool chase;          // the preview chases the presses held at its start point
  };
  // The show clock at 30 fps, the preview at 1000 (milliseconds as frames).
  Position preview_seek = running_at(5000.0, 1000.0, 7.0);
  // Both seeks stand at 5000 ms. A start point at 4990 is only 10 ms back and is used as it is;
  // one at 1000 is 4 s back, so the late limit cuts it off.
  preview_seek.start_frame = 4990.0;
  Position preview_far_seek = running_at(5000.0, 1000.0, 7.0);
  preview_far_seek.start_frame = 1000.0;
  Position preview_resumed = preview_seek;
  preview_resumed.resumed = true;
  // The clock starts seen at playhead 60.6 and 30 fps show the limits: frame 60 is 0.6 frames or
  // 20 ms back and is used, frame 30 is 1.02 s back and is cut to the late limit, and frame 70
  // lies ahead, so the usual short step back applies.
  const Case cases[] = {
      {"steady", firing_at(299.0, 1), false, running_at(300.0, 30.0), std::nullopt, false, false, false, 0.0, false},
      {"new schedule along the playhead", firing_at(299.0, 1), false, running_at(300.0, 30.0), std::nullopt, true,
       false, false, 300.0 - kRestartBehindS * 30.0, false},
      {"show clock jumped ahead", firing_at(100.0, 2), false, running_at(300.0, 30.0), std::nullopt, true, true, true,
       300.0 - kRestartBehindS * 30.0, false},
      {"show clock set anew", firing_at(299.0, 2, 4.0), false, running_at(300.0, 30.0, 5.0), std::nullopt, true, true,
       true, 300.0 - kRestartBehindS * 30.0, false},
      {"preview seek: from its start point", firing_at(9000.0, 2, 6.0), true, preview_seek, std::nullopt, true, true,
       true, 4990.0, true},
      {"preview seek: no further back than the late limit", firing_at(9000.0, 2, 6.0), true, preview_far_seek,
       std::nullopt, true, true, true, 5000.0 - kLateToPlayS * 1000.0, true},
      {"preview taken up under way: from its start point, nothing chased", PassMemory{}, true, preview_resumed,
       std::nullopt, true, false, true, 4990.0, false},
      {"show clock started on a press", PassMemory{}, false, running_at(60.6, 30.0), 60.0, true, false, true, 60.0,
       false},
      {"show clock started long before: the late limit", PassMemory{}, false, running_at(60.6, 30.0), 30.0, true, false,
       true, 60.6 - kLateToPlayS * 30.0, false},
      {"show clock start ahead of the playhead is ignored", PassMemory{}, false, running_at(60.6, 30.0), 70.0, true,
       false, true, 60.6 - kRestartBehindS * 30.0, false},
      {"first pass without a start seen", PassMemory{}, false, running_at(60.6, 30.0), std::nullopt, true, false,
       true, 60.6 - kRestartBehindS * 30.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gen depends on the case's name: steady keeps the remembered 1, the others get 2.
    // Renaming that case would turn it into a restart.
    const std::uint64_t gen = std::string(c.name) == "steady" ? 1 : 2;
    const StartPlan s = plan_start(c.memory, gen, c.preview, c.p, armed_play(), c.clock_start);
    ASSERT_TRUE(s.firing);
    EXPECT_EQ(s.restart, c.restart);
    EXPECT_EQ(s.jumped, c.jumped);
    EXPECT_EQ(s.fresh_start, c.fresh_start);
    if (c.restart) {
      EXPECT_NEAR(s.first_frame, c.first_frame, 1e-9);
    }
    // The memory handed to the next pass must hold this pass's gen and position, or the next pass
    // would see the same change again and restart once more.
    EXPECT_EQ(s.next.firing, true);
    EXPECT_EQ(s.next.gen, gen);
    EXPECT_EQ(s.next.pos_frames, c.p.pos_frames);
    EXPECT_EQ(s.chase, c.chase);
    EXPECT_FALSE(s.next.start_pending);  // the playhead is past the start point already
  }
}

// The preview's position runs on from where the page told it, and stands
// there while the page's output stands still or Listen is stopped.
TEST(FirePlanPreview, PositionRunsUnlessTheOutputStandsStill) {
  struct Case {
    const char* name;
    bool playing, still;
    double pos_frames;  // at engine second 12
  };
  const Case cases[] = {{"playing", true, false, 4000.0}, {"standing still", true, true, 2000.0},
                        {"stopped", false, false, 2000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page told position 2 s at engine second 10. Read at second 12, a playing preview stands
    // at 2 + (12 - 10) = 4 s, which is 4000 frames since a preview frame is a millisecond.
    PreviewState s{"a", 2.0, 10.0, 2.0, c.playing, true};
    s.still = c.still;
    EXPECT_DOUBLE_EQ(preview_reading(s, 12.0).pos_frames, c.pos_frames);
  }
}

TEST(FirePlanStart, GatesOffStopFiring) {
  struct Case {
    const char* name;
    bool preview;
    FireGates g;
    Position p;
    // active is the weaker of the two: it needs arm and link, or the preview, and stays true while
    // the clock stands, is stale or belongs to another folder. firing also needs a fresh, running
    // clock in the right folder and, when armed on record, both Tollix flags.
    bool firing, active;
  };
  FireGates rec_unarmed = armed_play();
  rec_unarmed.when = ArmWhen::Rec;
  FireGates rec_armed = rec_unarmed;
  rec_armed.tc_armed = rec_armed.tc_midi = true;
  FireGates rec_without_midi = rec_armed;
  rec_without_midi.tc_midi = false;
  FireGates unarmed = armed_play();
  unarmed.arm = false;
  FireGates unlinked = armed_play();
  unlinked.linked = false;
  Position stale = running_at(10.0, 30.0);
  stale.fresh = false;
  Position other_folder = running_at(10.0, 30.0);
  other_folder.folder_match = false;
  Position standing = running_at(10.0, 30.0);
  standing.running = false;
  const Case cases[] = {
      {"armed on play", false, armed_play(), running_at(10.0, 30.0), true, true},
      {"armed on record, Tollix not recording", false, rec_unarmed, running_at(10.0, 30.0), false, true},
      {"armed on record, Tollix recording MIDI", false, rec_armed, running_at(10.0, 30.0), true, true},
      {"armed on record, Tollix recording without MIDI", false, rec_without_midi, running_at(10.0, 30.0), false, true},
      {"not armed", false, unarmed, running_at(10.0, 30.0), false, false},
      {"not linked", false, unlinked, running_at(10.0, 30.0), false, false},
      {"stale clock", false, armed_play(), stale, false, true},
      {"another folder", false, armed_play(), other_folder, false, true},
      {"standing clock", false, armed_play(), standing, false, true},
      {"preview, nothing armed or linked", true, FireGates{}, running_at(10.0, 1000.0), true, true},
      {"preview paused", true, FireGates{}, standing, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The memory comes from a firing pass with a start still pending, so the checks below prove
    // that both are cleared and not merely left unset.
    PassMemory was = firing_at(9.0, 1);
    was.start_pending = true;
    const StartPlan s = plan_start(was, 1, c.preview, c.p, c.g, std::nullopt);
    EXPECT_EQ(s.firing, c.firing);
    EXPECT_EQ(s.active, c.active);
    if (!c.firing) {
      EXPECT_FALSE(s.next.firing);
      EXPECT_TRUE(std::isnan(s.next.pos_frames));
      EXPECT_FALSE(s.next.start_pending);
      EXPECT_EQ(s.next.gen, 1u);
    }
  }
}

TEST(FirePlanStart, OutputsLeadAndChase) {
  FireGates g = armed_play();
  // 100 ms at 30 fps gives a lead of 3 frames.
  g.latency_ms = 100.0;
  StartPlan s = plan_start(firing_at(299.0, 1), 1, false, running_at(300.0, 30.0), g, std::nullopt);
  EXPECT_DOUBLE_EQ(s.lead_frames, 3.0);
  EXPECT_FALSE(s.osc_on);  // live OSC off
  EXPECT_FALSE(s.reports);
  // A negative latency must not delay presses: the lead stops at 0.
  g.latency_ms = -5.0;
  g.live_osc = true;
  g.tc_armed = g.tc_midi = true;
  s = plan_start(firing_at(299.0, 1), 1, false, running_at(300.0, 30.0), g, std::nullopt);
  EXPECT_DOUBLE_EQ(s.lead_frames, 0.0);
  EXPECT_TRUE(s.osc_on);
  EXPECT_TRUE(s.reports);
  s = plan_start(firing_at(299.0, 1), 1, true, running_at(300.0, 1000.0), g, std::nullopt);
  EXPECT_TRUE(s.osc_on);    // the preview always sends OSC ...
  EXPECT_FALSE(s.reports);  // ... and never reports

  // The presses held at a preview's start point are chased once the playhead
  // (with its lead) is within the early margin of the start point.
  for (double pos : {899.0, 1000.0 - 0.4, 1000.0}) {
    SCOPED_TRACE(pos);
    PassMemory m = firing_at(pos - 1.0, 1);
    // A pending start at 1000 ms. The first position is 101 ms short and must keep waiting; the
    // second is 0.4 ms short and already within the early margin.
    m.start_pending = true;
    m.start_frame = 1000.0;
    s = plan_start(m, 1, true, running_at(pos, 1000.0), FireGates{}, std::nullopt);
    EXPECT_EQ(s.chase, pos >= 1000.0 - kFireEarlyS * 1000.0);
    // Chasing clears the pending mark, so the held presses are chased only once.
    EXPECT_EQ(s.next.start_pending, !s.chase);
  }
}

// Entries of one key "n:1:1" unless given; frames at 30 fps.
struct Schedule {
  std::vector<ScheduleEntry> entries;
  void add(std::string pad, double frame, std::string key = "n:1:1", bool tempo_sync = false,
           std::vector<OscMessage> release = {}) {
    // The 100 is the hold in milliseconds, which is 3 frames at this rate.
    auto a = test::action(pad, std::move(key), 100, {test::msg("/" + pad)}, std::move(release));
    entries.push_back({"song", a, frame, frame / 30.0, tempo_sync});
  }
};

std::vector<PressStep> batch(const Schedule& s, std::size_t next, double pos, double lead, bool osc_on, bool reports,
                             const std::deque<Recent>& recent = {}, std::size_t* end = nullptr) {
  std::vector<PressStep> steps;
  const FireInput in{s.entries, next, pos, 30.0, lead, osc_on, reports, recent};
  const std::size_t e = plan_batch(in, steps);
  if (end) *end = e;
  return steps;
}

TEST(FirePlanBatch, WhatIsDueAtThePosition) {
  struct Case {
    const char* name;
    double pos, lead;
    std::size_t end;
  };
  Schedule s;
  // At frame 100 the end is 2: B lies 0.4 ms later, inside the margin, and C 0.6 ms later, outside
  // it.
  s.add("A", 100.0);
  s.add("B", 100.0 + 0.0004 * 30.0);  // within the early margin of A
  s.add("C", 100.0 + 0.0006 * 30.0);  // beyond it
  const Case cases[] = {
      {"before the first", 99.9, 0.0, 0},
      {"exactly at the first", 100.0, 0.0, 2},
      {"exactly at the lead", 97.0, 3.0, 2},
      {"just short of the lead's early margin", 97.0 - 0.00051 * 30.0, 3.0, 0},
      {"past all", 200.0, 0.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t end = 99;
    const std::vector<PressStep> steps = batch(s, 0, c.pos, c.lead, true, false, {}, &end);
    EXPECT_EQ(end, c.end);
    // Entries far too late get a step as well: at frame 200 all three are over 3 s behind.
    ASSERT_EQ(steps.size(), c.end);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].index, i);
  }
  // From the next index on, and never more than a batch's worth.
  Schedule many;
  // All 100 presses are due at frame 20. From index 30 there are 70 left, and the batch stops at
  // kBatchMax, with end pointing at the first one left over.
  for (int i = 0; i < 100; ++i) many.add("P" + std::to_string(i), 10.0 + i * 0.001);
  std::size_t end = 0;
  EXPECT_EQ(batch(many, 30, 20.0, 0.0, true, false, {}, &end).size(), kBatchMax);
  EXPECT_EQ(end, 30 + kBatchMax);
}

TEST(FirePlanBatch, LateLimitsOnBothSides) {
  struct Case {
    // The limit for playing is shorter than the one for reporting. Between them a press is no
    // longer fired but still reported, and for that it is held and releases its key first. Past
    // both it remains a step that does nothing, so the index still moves on.
    double late_s;
    bool fire, report;
  };
  const Case cases[] = {
      {0.0, true, true},
      {kLateToPlayS - 1e-6, true, true},
      {kLateToPlayS + 1e-4, false, true},
      {kLateToReportS - 1e-4, false, true},
      {kLateToReportS + 1e-4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_s);
    Schedule s;
    s.add("A", 300.0);
    const std::vector<PressStep> steps = batch(s, 0, 300.0 + c.late_s * 30.0, 0.0, true, true);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_NEAR(steps[0].late_s, c.late_s, 1e-9);
    EXPECT_EQ(steps[0].fire, c.fire);
    EXPECT_EQ(steps[0].report, c.report);
    EXPECT_EQ(steps[0].hold, c.fire || c.report);
    EXPECT_EQ(steps[0].release_first, c.fire || c.report);
    // Without reporting, a press too late to play does nothing.
    const std::vector<PressStep> quiet = batch(s, 0, 300.0 + c.late_s * 30.0, 0.0, true, false);
    EXPECT_FALSE(quiet[0].report);
    EXPECT_EQ(quiet[0].hold, c.fire);
  }
}

TEST(FirePlanBatch, KindsOfEntry) {
  struct Case {
    const char* name;
    std::string key;
    // A tempo entry goes out by OSC alone, so with OSC off it does nothing, while a pad press
    // still fires. Reporting and releasing first both depend on a key. A tempo entry is held only
    // if it has release messages to send.
    bool tempo_sync, with_release, osc_on;
    bool fire, report, hold, release_first;
  };
  const Case cases[] = {
      {"pad press", "n:1:1", false, false, true, true, true, true, true},
      {"pad press with OSC off: still played by MIDI", "n:1:1", false, false, false, true, true, true, true},
      {"pad press without a key: never reported", "", false, false, true, true, false, true, false},
      {"tempo entry", "", true, false, true, true, false, false, false},
      {"tempo entry with a release is held", "", true, true, true, true, false, true, false},
      {"tempo entry with OSC off", "", true, true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Schedule s;
    s.add("A", 300.0, c.key, c.tempo_sync, c.with_release ? std::vector{test::msg("/up")} : std::vector<OscMessage>{});
    const std::vector<PressStep> steps = batch(s, 0, 300.0, 0.0, c.osc_on, true);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].fire, c.fire);
    EXPECT_EQ(steps[0].report, c.report);
    EXPECT_EQ(steps[0].hold, c.hold);
    EXPECT_EQ(steps[0].release_first, c.release_first);
  }
}

TEST(FirePlanBatch, DuplicatesWithinTheWindow) {
  Schedule s;
  // A appears twice, at 300 and 301, so a match on the pad alone would also mark the last entry.
  s.add("A", 300.0);
  s.add("B", 300.0);
  s.add("A", 301.0);
  const std::string a_id = identity_of(s.entries[0]);
  struct Case {
    const char* name;
    std::deque<Recent> recent;
    std::vector<bool> duplicate;
  };
  // Only identity and frame together make a duplicate: 300.5 against 300 is not one, nor is B's
  // record against A.
  const Case cases[] = {
      {"nothing fired lately", {}, {false, false, false}},
      {"the same press at the same frame", {Recent{1.0, 300.0, a_id}}, {true, false, false}},
      {"the same pad at another frame", {Recent{1.0, 300.5, a_id}}, {false, false, false}},
      {"another press at that frame", {Recent{1.0, 300.0, identity_of(s.entries[1])}}, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PressStep> steps = batch(s, 0, 301.0, 0.0, true, true, c.recent);
    ASSERT_EQ(steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(steps[i].duplicate, c.duplicate[i]) << i;
      EXPECT_EQ(steps[i].identity, identity_of(s.entries[i]));
      if (steps[i].duplicate) {
        EXPECT_FALSE(steps[i].fire || steps[i].report || steps[i].hold);
      }
    }
  }
}

TEST(FirePlanWake, HowThePassWaits) {
  struct Case {
    const char* name;
    std::optional<double> press_in_s;  // nothing: no entry left
    double hold_in_s;
    WakeKind kind;
    double sleep_s;  // for Sleep
  };
  // The margin is 2 ms here. A sleep ends this much before the next press or hold end and lasts at
  // most 5 ms, so a press in 4 ms gives a sleep of 2 ms. Inside the margin the pass spins to
  // whichever comes first.
  const double spin = spin_margin_s(0.0);
  const Case cases[] = {
      {"nothing left, nothing held", std::nullopt, kInf, WakeKind::Sleep, 0.005},
      {"nothing left, a hold far off", std::nullopt, 0.003 + spin, WakeKind::Sleep, 0.003},
      {"nothing left, a hold about to end", std::nullopt, spin, WakeKind::SpinToHold, 0},
      {"a press far off", 1.0, kInf, WakeKind::Sleep, 0.005},
      {"a press in a few ms", 0.002 + spin, kInf, WakeKind::Sleep, 0.002},
      {"a press just beyond the spin", spin + kFireEarlyS + 0.0001, kInf, WakeKind::Sleep, kFireEarlyS + 0.0001},
      {"a press within the spin", spin, kInf, WakeKind::SpinToPress, 0},
      {"a press due already", -0.01, kInf, WakeKind::SpinToPress, 0},
      {"a hold ends before the press", spin, spin / 2, WakeKind::SpinToHold, 0},
      {"a hold ends after the press", spin / 2, spin, WakeKind::SpinToPress, 0},
      {"a hold ends before a far press", 1.0, 0.003 + spin, WakeKind::Sleep, 0.003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Schedule s;
    if (c.press_in_s) s.add("A", 100.0 + *c.press_in_s * 30.0);
    const std::deque<Recent> recent;
    const FireInput in{s.entries, 0, 100.0, 30.0, 0.0, true, false, recent};
    const Wake w = plan_wake(in, c.hold_in_s, spin);
    EXPECT_EQ(w.kind, c.kind);
    if (c.kind == WakeKind::Sleep) {
      EXPECT_NEAR(w.sleep_s, c.sleep_s, 1e-9);
      EXPECT_TRUE(w.learn);
    }
    if (c.kind == WakeKind::SpinToPress) {
      EXPECT_NEAR(w.press_in_s, *c.press_in_s, 1e-9);
    }
  }
  // A position that is not a number waits a slice without learning from it.
  Schedule s;
  s.add("A", 100.0);
  const std::deque<Recent> recent;
  const Wake w = plan_wake(FireInput{s.entries, 0, kNaN, 30.0, 0.0, true, false, recent}, kInf, spin);
  EXPECT_EQ(w.kind, WakeKind::Sleep);
  EXPECT_FALSE(w.learn);
}

// No oversleep gives the lower bound of 2 ms and a whole second the upper bound of 15 ms; 4 ms of
// oversleep gives 5 ms.
TEST(FirePlanWake, SpinMarginFollowsTheOversleepWithinBounds) {
  EXPECT_DOUBLE_EQ(spin_margin_s(0.0), 0.002);
  EXPECT_DOUBLE_EQ(spin_margin_s(0.004), 0.005);
  EXPECT_DOUBLE_EQ(spin_margin_s(1.0), 0.015);
}

// A hold that ends while another press of its key starts: the batch releases
// the old hold first, and the new hold runs its own time from the fire time.
TEST(FireHolds, AHoldEndingWhileAnotherStarts) {
  Schedule s;
  // A's hold of 100 ms is 3 frames, so it ends at frame 303, just where A2 starts on the same key.
  s.add("A", 300.0);
  s.add("A2", 303.0);
  // Fired at engine second 10.0, the hold ends at 10.1. The nullptr says that the press was not
  // chased.
  HeldPress old_hold = held_press(s.entries[0], 30.0, 10.0, nullptr, HoldSends{true, true, true});
  EXPECT_DOUBLE_EQ(old_hold.end_s, 10.1);
  EXPECT_DOUBLE_EQ(old_hold.next_ramp_s, 10.0 + kRampStepS);
  EXPECT_DOUBLE_EQ(old_hold.end_frame, 303.0);
  const std::vector<PressStep> steps = batch(s, 1, 303.0, 0.0, true, true);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].release_first);  // the old hold of "n:1:1" is released before "/A2"
  EXPECT_TRUE(steps[0].hold);
  // The new hold counts from 10.1, its own fire time, so it ends at 10.2 and frame 306 and takes
  // nothing over from the old one.
  const HeldPress new_hold = held_press(s.entries[1], 30.0, 10.1, nullptr, HoldSends{true, true, true});
  EXPECT_DOUBLE_EQ(new_hold.start_s, 10.1);
  EXPECT_DOUBLE_EQ(new_hold.end_s, 10.2);
  EXPECT_DOUBLE_EQ(new_hold.end_frame, 306.0);

  // A chased press carries on its hold and ramp from the start point.
  auto ramped = test::action("R", "", 1000, {test::msg("/on")}, {test::msg("/up")});
  ramped->ramp = FloatRamp{{test::msg("/on")}, 0.0f, 1.0f};
  const ScheduleEntry e{"song", ramped, 30.0, 1.0, false};
  // 0.3 s of the 1 s hold have passed and 0.7 s remain. Chased at second 5.0, the press counts as
  // started at 4.7 and ends at 5.7, and its ramp carries on at once.
  const HeldAt at{0, 0.3, 0.7};
  const HeldPress chased = held_press(e, 30.0, 5.0, &at, HoldSends{true, false, true});
  EXPECT_DOUBLE_EQ(chased.start_s, 4.7);
  EXPECT_DOUBLE_EQ(chased.end_s, 5.7);
  EXPECT_DOUBLE_EQ(chased.next_ramp_s, 5.0);
  // Only the message that the ramp names is driven by it; the release message is not.
  EXPECT_TRUE(ramped_message(*ramped, test::msg("/on")));
  EXPECT_FALSE(ramped_message(*ramped, test::msg("/up")));
}

TEST(FirePlanRecords, FiredRecordAndWholeMilliseconds) {
  Schedule s;
  s.add("A", 300.0);
  const FiredPress f = fired_record(s.entries[0], 12.3456, 0.002, true, false);
  // 12345.6 ms is cut down, not rounded.
  EXPECT_EQ(f.ms, 12345u);
  EXPECT_EQ(f.pad, "A");
  EXPECT_EQ(f.label, "A → T");
  EXPECT_DOUBLE_EQ(f.frame, 300.0);
  EXPECT_DOUBLE_EQ(f.lateMs, 2.0);
  EXPECT_TRUE(f.rec);
  EXPECT_FALSE(f.live);
  // Converting a negative, NaN or too large double to an unsigned integer is undefined in C++, so
  // each needs its own answer: the first two become 0, the last the largest value.
  EXPECT_EQ(whole_ms(-1.0), 0u);
  EXPECT_EQ(whole_ms(kNaN), 0u);
  EXPECT_EQ(whole_ms(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(FirePlanStart, LatestTempoEntryBeforeTheStart) {
  Schedule s;
  auto tempo = [](double bpm) {
    return test::action("BPM", "", 0, {test::msg("/composition/tempocontroller/tempo", {OscArg{"float", bpm}})});
  };
  // Entry 0 is the only match before index 3: entry 1 is not tempo-synced and entry 2 is a resync,
  // not a tempo.
  s.entries.push_back({"song", tempo(100.0), 1.0, 0.0, true});
  s.entries.push_back({"song", tempo(120.0), 2.0, 0.0, false});  // not tempo-synced
  s.entries.push_back({"song", test::action("RS", "", 0, {test::msg("/composition/tempocontroller/resync")}), 3.0,
                       0.0, true});
  s.entries.push_back({"song", tempo(140.0), 4.0, 0.0, true});
  EXPECT_EQ(latest_tempo_entry(s.entries, 0), std::nullopt);
  EXPECT_EQ(latest_tempo_entry(s.entries, 3), std::optional<std::size_t>(0));
  EXPECT_EQ(latest_tempo_entry(s.entries, 4), std::optional<std::size_t>(3));
  // An index past the end searches the whole list.
  EXPECT_EQ(latest_tempo_entry(s.entries, 99), std::optional<std::size_t>(3));
}

}  // namespace
}  // namespace tavrik
