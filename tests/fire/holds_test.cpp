/*
 * Builds held presses by hand and checks how they ramp, expire, are released and are found again
 * at a position in a schedule. Times are passed in as numbers rather than read from a clock, so a
 * case gives the same result on each run. ramp_holds and expire_holds change the vector they are
 * given, and what goes out lands in a recorder, whose events the tests compare by content and
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fire/holds.h"
#include "support.h"

namespace tavrik {
namespace {

using test::Event;

const Trace quiet{false};

// `fired` sets both `osc` and `fired`, so false stands for a press that was not played; `report`
// is independent of it.
HeldPress hold_of(std::shared_ptr<const ScheduledPress> a, double start, double end, bool fired, bool report) {
  HeldPress h;
  h.start_s = start;
  h.end_s = end;
  // The first step is due one step after the start, not at the press itself.
  h.next_ramp_s = start + kRampStepS;
  h.end_frame = 100.0;
  h.action = std::move(a);
  h.osc = fired;
  h.fired = fired;
  h.report = report;
  return h;
}

std::shared_ptr<ScheduledPress> float_action(float from, float to, std::uint32_t hold) {
  auto a = test::action("F", "n:1:1", hold, {test::msg("/on")}, {test::msg("/up")});
  // The string argument is a filler: a step sends a single float in its place, which
  // RampStepsFollowTheHold checks.
  a->ramp = FloatRamp{{test::msg("/v", {OscArg{"string", "x"}})}, from, to};
  return a;
}

class Holds : public test::FiringTest {};

TEST_F(Holds, RampStepsFollowTheHold) {
  std::vector<HeldPress> holds{hold_of(float_action(1.0f, 0.0f, 1000), 0.0, 1.0, true, false)};
  ramp_holds(holds, 0.0, quiet, rec);  // not due before the first 1/30 s
  for (int i = 1; i <= 3; ++i) ramp_holds(holds, i / 30.0, quiet, rec);
  ramp_holds(holds, 3 / 30.0 + 0.01, quiet, rec);  // the next step is 1/30 s after the last
  std::vector<Event> osc = rec.of(Event::Osc);
  ASSERT_EQ(osc.size(), 3u);
  // A 1 s hold from 1 to 0 loses 1/30 with each step: 1 - 1/30 = 0.967, then 0.933 and 0.9.
  const float want[] = {0.967f, 0.933f, 0.9f};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(osc[i].osc.args.size(), 1u);
    EXPECT_EQ(osc[i].osc.address, "/v");
    EXPECT_EQ(osc[i].osc.args[0].type, "float");
    EXPECT_NEAR(osc[i].osc.args[0].value.to_f64(), want[i], 0.001);
  }
}

// Missed steps are not made up for: at 0.9 s the first case is some 27 steps in, yet one message
// goes out, and its value 0 + 2 * 0.9 = 1.8 is cut to 1.
TEST_F(Holds, RampEdgeCases) {
  struct Case {
    const char* name;
    HeldPress h;
    double t;
    int steps;
    double value;
  } cases[] = {
      {"0 to 2 stops at 1", hold_of(float_action(0.0f, 2.0f, 1000), 0.0, 1.0, true, false), 0.9, 1, 1.0},
      {"hold 0 sends no step", hold_of(float_action(0.0f, 1.0f, 0), 0.0, 0.0, true, false), 0.05, 0, 0},
      {"osc off sends no step", hold_of(float_action(0.0f, 1.0f, 1000), 0.0, 1.0, false, true), 0.5, 0, 0},
      {"no ramp sends no step", hold_of(test::action("P", "", 1000, {}), 0.0, 1.0, true, false), 0.5, 0, 0},
  };
  for (Case& c : cases) {
    test::Recorder r(*engine);
    std::vector<HeldPress> holds{c.h};
    ramp_holds(holds, c.t, quiet, r);
    std::vector<Event> osc = r.of(Event::Osc);
    ASSERT_EQ(osc.size(), static_cast<std::size_t>(c.steps)) << c.name;
    if (c.steps) {
      EXPECT_NEAR(osc[0].osc.args[0].value.to_f64(), c.value, 1e-6) << c.name;
    }
  }
}

TEST_F(Holds, ExpiryReleasesInListOrderWithTheLastMovedIn) {
  auto a = test::action("A", "n:1:1", 100, {}, {test::msg("/upA")});
  auto b = test::action("B", "n:1:2", 100, {}, {test::msg("/upB")});
  auto c = test::action("C", "n:1:3", 100, {}, {test::msg("/upC")});
  auto d = test::action("D", "n:1:4", 100, {}, {test::msg("/upD")});
  std::vector<HeldPress> holds{hold_of(a, 0, 1, true, true), hold_of(b, 0, 5, true, false),
                               hold_of(c, 0, 1, false, true), hold_of(d, 0, 1, true, false)};
  // A leaves index 0 and D moves in, so the same index has to be looked at again. D leaves and C
  // moves in, then C leaves and B moves in, which stays because it ends at 5.
  expire_holds(holds, 2.0, true, rec);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0].action->pad, "B");
  std::vector<std::string> got;
  for (const Event& e : rec.events()) got.push_back(e.text);
  // A, then D (moved into A's place), then C; C was reported but not played.
  EXPECT_EQ(got, (std::vector<std::string>{"/upA", "n:1:1 off 0", "off n:1:1 100", "/upD", "n:1:4 off 0",
                                           "off n:1:3 100"}));
}

TEST_F(Holds, ReleaseWithoutMidiOrKey) {
  auto keyless = test::action("K", "", 100, {}, {test::msg("/up")});
  // Without a key there is neither a note-off nor a report, though both flags are set. M below has
  // a key, but the false passed with it holds back the note-off.
  release_press(hold_of(keyless, 0, 1, true, true), true, rec);
  release_press(hold_of(test::action("M", "n:2:2", 100, {}), 0, 1, true, false), false, rec);
  std::vector<std::string> got;
  for (const Event& e : rec.events()) got.push_back(e.text);
  EXPECT_EQ(got, (std::vector<std::string>{"/up"}));
}

TEST_F(Holds, HeldPressesAtAPosition) {
  const double fps = 30.0, t = 3000.0;
  // With no release message, the 100 ms hold does not end this press: it lasts until the next
  // press of its key.
  auto midi_only = test::action("M", "n:1:60", 100, {});
  auto with_up = test::action("U", "n:1:61", 2000, {}, {test::msg("/up")});
  auto keyless = test::action("K", "", 100, {});
  auto sync = test::action("BPM", "", 0, {test::msg("/composition/tempocontroller/tempo")});
  std::vector<ScheduleEntry> entries{
      {"s", with_up, t - 61 * fps, 0, false},    // more than 60 s back
      {"s", midi_only, t - 0.8 * fps, 0, false},  // cut off by the next press of its key
      {"s", with_up, t - 1.5 * fps, 0, false},    // its 2 s hold spans t
      {"s", sync, t - 0.1 * fps, 0, true},
      {"s", midi_only, t - 0.3 * fps, 0, false},
      {"s", keyless, t - 0.5 * fps, 0, false},  // one second without a key
      {"s", midi_only, t + 0.5 * fps, 0, false},  // past t, yet it cuts the press before it
  };
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  // The limit takes in the press after t, which gives the last M its end: 0.3 s gone and 0.5 s to
  // go. Sorted by frame, a limit of 2 leaves the two U presses, and only the later one still
  // holds.
  std::vector<HeldAt> found = held_presses_at(entries, entries.size(), t, fps);
  std::vector<std::string> pads;
  for (const HeldAt& f : found) pads.push_back(entries[f.index].scheduled->pad);
  EXPECT_EQ(pads, (std::vector<std::string>{"U", "K", "M"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NEAR(found[0].elapsed_s, 1.5, 1e-9);
  EXPECT_NEAR(found[0].remaining_s, 0.5, 1e-9);
  EXPECT_NEAR(found[2].elapsed_s, 0.3, 1e-9);
  EXPECT_NEAR(found[2].remaining_s, 0.5, 1e-9);
  // Only the entries before the limit count.
  EXPECT_EQ(held_presses_at(entries, 2, t, fps).size(), 1u);
}

}  // namespace
}  // namespace tavrik
