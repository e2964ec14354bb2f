#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "commands/preview_run.h"
#include "support.h"

namespace tavrik {
namespace {

using test::Event;

class Firing : public test::FiringTest {};

TEST_F(Firing, LatencyLeadSendsEarly) {
  engine->settings.with([](Settings& s) { s.latencyMs = 100; });
  auto a = test::action("P", "n:1:60", 50, {test::msg("/press")});
  publish({{"song", a, 400.0, 0.4, false}}, true, 1000);
  start_loop();
  double t0 = engine->engine_time();
  play_preview(0.0);
  ASSERT_TRUE(rec.wait_for([&](auto&) { return !rec.of(Event::Osc).empty() && !rec.of(Event::Fired).empty(); }, 30000));
  std::vector<Event> osc = rec.of(Event::Osc);
  ASSERT_FALSE(osc.empty());
  EXPECT_EQ(osc[0].text, "/press");
  // Never before its time less the lead ...
  EXPECT_GE(osc[0].t - t0, 0.3 - 0.001);
  std::vector<Event> fired = rec.of(Event::Fired);
  ASSERT_EQ(fired.size(), 1u);
  // ... and measured against it: without the lead it would be 100 ms late at least.
  EXPECT_GE(fired[0].fired.lateMs, 0.0);
  EXPECT_LT(fired[0].fired.lateMs, 60.0);
  EXPECT_TRUE(fired[0].fired.live);
  EXPECT_FALSE(fired[0].fired.rec);  // a preview never reports
  EXPECT_EQ(fired[0].fired.frame, 400.0);
  EXPECT_EQ(fired[0].fired.song, "song");
  EXPECT_TRUE(rec.of(Event::Report).empty());
}

TEST_F(Firing, PreviewFiresWithoutArmOrTollixAndSendsOscWhenLiveOscIsOff) {
  engine->settings.with([](Settings& s) {
    s.arm = false;
    s.liveOsc = false;
  });
  auto a = test::action("P", "n:1:60", 50, {test::msg("/press")}, {test::msg("/up")});
  publish({{"song", a, 100.0, 0.1, false}}, true, 1000);
  start_loop();
  play_preview(0.0);
  ASSERT_TRUE(rec.wait_for(
      [&](auto&) { return rec.count(Event::Osc, "/up") == 1 && rec.count(Event::Midi, "n:1:60 off 0") >= 1; }, 30000));
  EXPECT_EQ(rec.count(Event::Osc, "/press"), 1u);
  EXPECT_EQ(rec.count(Event::Midi, "n:1:60 on 127"), 1u);
  EXPECT_EQ(rec.count(Event::Midi, "n:1:60 off 0"), 1u);
  EXPECT_EQ(engine->fired_count.load(), 1u);
}

// Raising the latency lead at once makes the presses of the next three seconds
// due together, each as late as the lead reaches past it. The clock starts at
// -1.25 s, so the lead may be raised any time in its first 0.95 s and still find 0.2 s too late to report, 0.9 s and 1.2 s late
// enough to report only, and 3.0 s ahead.
TEST_F(Firing, LateLimitsForPlayingAndReporting) {
  run_show_clock(30.0);
  engine->clock.with([](Clock& c) { c.anchor_pos = -1.25 * 30.0; });
  std::vector<ScheduleEntry> entries;
  for (double s : {0.2, 0.9, 1.2, 3.0}) {
    auto a = test::action("P" + std::to_string(s), "n:1:" + std::to_string(static_cast<int>(s * 10)), 100,
                          {test::msg("/press")}, {test::msg("/up")});
    a->label = std::to_string(s);
    entries.push_back({"song", a, s * 30.0, s, false});
  }
  publish(entries, false, 30);
  start_loop();
  ASSERT_TRUE(wait_passes(1));  // firing from the start, without the lead
  ASSERT_LT(clock_frame(), -0.3 * 30.0) << "the lead came too late for this test";
  engine->settings.with([](Settings& s) { s.latencyMs = 3000; });
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.of(Event::Fired).size() == 4; }, 30000));
  // The holds end: the played press's note-off and the reported ones' "off".
  ASSERT_TRUE(rec.wait_for([&](auto& ev) {
    return std::count_if(ev.begin(), ev.end(), [](const Event& e) {
             return (e.kind == Event::Midi && e.text.find(" off ") != std::string::npos) ||
                    (e.kind == Event::Report && !e.report.on);
           }) == 4;
  }, 30000));

  int live = 0, rec_only = 0, neither = 0;
  for (const Event& f : rec.of(Event::Fired)) {
    const FiredPress& p = f.fired;
    SCOPED_TRACE(p.label + " late " + std::to_string(p.lateMs));
    EXPECT_EQ(p.live, p.lateMs <= 60.0);
    EXPECT_EQ(p.rec, p.lateMs <= 1500.0);
    std::string key = "n:1:" + std::to_string(static_cast<int>(p.tSong * 10));
    EXPECT_EQ(rec.count(Event::Midi, key + " on 127"), p.live ? 1u : 0u);
    EXPECT_EQ(rec.count(Event::Midi, key + " off 0"), p.live ? 1u : 0u);
    std::int64_t on_frame = report_frame(p.frame), off_frame = report_frame(p.frame + 3.0);
    EXPECT_EQ(rec.count(Event::Report, "on " + key + " " + std::to_string(on_frame)), p.rec ? 1u : 0u);
    EXPECT_EQ(rec.count(Event::Report, "off " + key + " " + std::to_string(off_frame)), p.rec ? 1u : 0u);
    live += p.live;
    rec_only += p.rec && !p.live;
    neither += !p.rec && !p.live;
  }
  EXPECT_EQ(live, 1);
  EXPECT_EQ(rec_only, 2);
  EXPECT_EQ(neither, 1);
  EXPECT_EQ(rec.count(Event::Osc, "/press"), 1u);
  EXPECT_EQ(rec.count(Event::Osc, "/up"), 1u);  // only the played press sends its up messages
}

TEST_F(Firing, TheSamePressReachedAgainIsSkipped) {
  auto a = test::action("A", "n:1:1", 20, {test::msg("/a")});
  auto b = test::action("B", "n:1:2", 20, {test::msg("/b")});
  std::vector<ScheduleEntry> entries{{"song", a, 300.0, 0.3, false}, {"song", b, 600.0, 0.6, false}};
  publish(entries, true, 1000);
  start_loop();
  play_preview(0.0);
  // Fired records, not OSC: a press later than the late limit on a busy
  // machine is recorded without being played.
  ASSERT_TRUE(rec.wait_for([&](auto&) { return !rec.fired_labels().empty(); }, 30000));
  // Back by 100 ms without a new set time, with the schedule rebuilt.
  engine->preview.with([](PreviewState& p) { p.t -= 0.1; });
  publish(entries, true, 1000);
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.fired_labels().size() == 2; }, 30000));
  EXPECT_LE(rec.count(Event::Osc, "/a"), 1u);
  EXPECT_EQ(rec.fired_labels(), (std::vector<std::string>{"A → T", "B → T"}));
}

TEST_F(Firing, RetriggerReleasesTheHeldPressFirst) {
  run_show_clock(30.0);
  auto a = test::action("P", "n:1:60", 500, {test::msg("/press")}, {test::msg("/up")});
  publish({{"song", a, 9.0, 0.3, false}, {"song", a, 15.0, 0.5, false}}, false, 30);
  start_loop();
  ASSERT_TRUE(rec.wait_for(
      [&](auto&) { return rec.count(Event::Report, "off n:1:60 30") == 1 && rec.of(Event::Fired).size() >= 2; }, 30000));
  std::vector<std::string> got, reports;
  for (const Event& e : rec.events()) {
    if (e.kind != Event::Fired) got.push_back(e.text);
    if (e.kind == Event::Report) reports.push_back(e.text);
  }
  // The reports keep their order even when a busy machine made a press too late to play ...
  EXPECT_EQ(reports, (std::vector<std::string>{"on n:1:60 9", "off n:1:60 15", "on n:1:60 15", "off n:1:60 30"}));
  std::vector<Event> fired = rec.of(Event::Fired);
  ASSERT_EQ(fired.size(), 2u);
  if (!fired[0].fired.live || !fired[1].fired.live) GTEST_SKIP() << "a press came too late to play";
  // ... and with both played, every output does.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "/press", "n:1:60 on 127", "on n:1:60 9",                           // first press
                     "/up", "n:1:60 off 0", "off n:1:60 15", "/press", "n:1:60 on 127",  // retrigger
                     "on n:1:60 15", "/up", "n:1:60 off 0", "off n:1:60 30"}));          // end of its hold
}

TEST_F(Firing, HoldEndsOnTimeAndTheFloatRampSteps30PerSecond) {
  auto a = test::action("F", "", 500, {test::msg("/on")}, {test::msg("/up")});
  a->ramp = FloatRamp{{test::msg("/v")}, 0.0f, 1.0f};
  publish({{"song", a, 100.0, 0.1, false}}, true, 1000);
  start_loop();
  play_preview(0.0);
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/up") == 1; }, 30000));
  std::vector<Event> osc = rec.of(Event::Osc);
  ASSERT_GE(osc.size(), 3u);
  EXPECT_EQ(osc.front().text, "/on");
  EXPECT_EQ(osc.back().text, "/up");
  const double t_on = osc.front().t;
  EXPECT_GE(osc.back().t - t_on, 0.5 - 0.001);  // the on message is stamped just after the fire time
  std::vector<Event> steps(osc.begin() + 1, osc.end() - 1);
  // At most one step a thirtieth of a second over the hold (a step's stamp may
  // lag its sending, so the gaps between stamps are not checked); a busy
  // machine may skip some.
  EXPECT_GE(steps.size(), 1u);
  EXPECT_LE(steps.size(), 15u);
  double last_t = t_on, last_v = 0.0;
  for (const Event& s : steps) {
    EXPECT_EQ(s.osc.address, "/v");
    double v = s.osc.args.at(0).value.to_f64();
    EXPECT_GT(s.t, last_t);
    EXPECT_GT(v, last_v);
    EXPECT_LE(v, (s.t - t_on) / 0.5 + 0.02);  // a step's value is never ahead of its time
    EXPECT_LE(v, 1.0);
    last_t = s.t;
    last_v = v;
  }
}

TEST_F(Firing, TempoChaseAtTheStartSendsTheLatestTempoEntry) {
  for (bool live_osc : {true, false}) {
    SCOPED_TRACE(live_osc);
    test::Recorder r(*engine);
    engine->settings.with([&](Settings& s) { s.liveOsc = live_osc; });
    run_show_clock(30.0);
    engine->clock.with([](Clock& c) { c.anchor_pos = 30.0; });
    auto pad = test::action("P", "n:1:1", 20, {test::msg("/pad")});
    auto tempo = [](double bpm) {
      auto a = test::action("BPM", "", 0, {test::msg("/composition/tempocontroller/tempo", {OscArg{"float", bpm}})});
      a->velocity = 0;
      return a;
    };
    auto resync = test::action("BPM", "", 60, {test::msg("/composition/tempocontroller/resync", {OscArg{"int", 1}})});
    publish({{"song", tempo(100.0), 1.0, 0.0, true},
             {"song", pad, 2.0, 0.0, false},
             {"song", tempo(120.0), 3.0, 0.1, true},
             {"song", resync, 6.0, 0.2, true},
             {"song", tempo(140.0), 300.0, 10.0, true}},
            false, 30);
    FireLoopOptions o;
    std::atomic<bool> stop_here{false};
    o.out = &r;
    o.quit = &quit;
    o.ack = &ack;
    o.stop = &stop_here;
    std::atomic<std::uint64_t> made{0};
    o.passes = &made;
    std::thread t([&] { fire_loop(*engine, o); });
    while (made.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop_here = true;
    t.join();
    std::vector<std::string> osc;
    for (const Event& e : r.of(Event::Osc)) osc.push_back(e.text);
    EXPECT_EQ(osc, live_osc ? std::vector<std::string>{"/composition/tempocontroller/tempo 120.0"}
                            : std::vector<std::string>{});
  }
}

TEST_F(Firing, PreviewStartChasesHeldPressesAndSkipsTheLeadIn) {
  auto held = test::action("H", "n:1:1", 1000, {test::msg("/h")}, {test::msg("/h-up")});
  // Its 20 ms hold ends before the start point (a press with a key alone would
  // count as held for a second).
  auto skipped = test::action("S", "n:1:2", 20, {test::msg("/s")}, {test::msg("/s-up")});
  auto later = test::action("L", "n:1:3", 50, {test::msg("/l")});
  publish({{"song", held, 700.0, 0.7, false}, {"song", skipped, 950.0, 0.95, false}, {"song", later, 1200.0, 1.2, false}},
          true, 1000);
  start_loop();
  // From 0.9 s, with the start point at 1.0 s.
  engine->preview.set(PreviewState{"song", 0.9, engine->engine_time(), 1.0, true, true, std::nullopt});
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/h-up") == 1 && rec.of(Event::Fired).size() >= 2; },
                           30000));
  std::vector<Event> fired = rec.of(Event::Fired);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].fired.pad, "H");
  EXPECT_NEAR(fired[0].fired.lateMs, 300.0, 1e-6);  // already held that long at the start point
  EXPECT_FALSE(fired[0].fired.rec);
  EXPECT_EQ(fired[1].fired.pad, "L");
  EXPECT_EQ(rec.count(Event::Osc, "/s"), 0u);
  EXPECT_EQ(rec.count(Event::Midi, "n:1:1 on 127"), 1u);
  // The chased press is released the rest of its hold, 0.7 s, after it was
  // pressed again (not its whole second), give or take a busy machine's delays.
  double on = rec.of(Event::Osc)[0].t;
  double up = 0;
  for (const Event& e : rec.of(Event::Osc))
    if (e.text == "/h-up") up = e.t;
  EXPECT_GE(up - on, 0.7 - 0.001);
  EXPECT_LT(up - on, 0.95);
}

// A program started again in the middle of a Listen is handed the heard
// position along the run it never had: a press held across that point was
// made before, and only what lies ahead goes out.
TEST_F(Firing, APreviewTakenUpUnderWayPressesNothingHeldAtItsStart) {
  auto held = test::action("H", "n:1:1", 1000, {test::msg("/h")}, {test::msg("/h-up")});
  auto later = test::action("L", "n:1:3", 50, {test::msg("/l")});
  publish({{"song", held, 700.0, 0.7, false}, {"song", later, 1200.0, 1.2, false}}, true, 1000);
  start_loop();
  bool continued = true;
  engine->preview.set(commands::next_preview(
      PreviewState{}, PreviewState{"song", 1.0, engine->engine_time(), 1.0, true, true, std::nullopt}, true, continued));
  ASSERT_FALSE(continued);
  // The fired record comes from the fire side's worker, after the OSC.
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/l") == 1 && !rec.of(Event::Fired).empty(); },
                           30000));
  std::vector<Event> fired = rec.of(Event::Fired);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].fired.pad, "L");
  EXPECT_EQ(rec.count(Event::Osc, "/h"), 0u);
  EXPECT_EQ(rec.count(Event::Midi, "n:1:1 on 127"), 0u);
}

// The page's preview started on a press, the firing thread noticing it 20 ms late.
TEST_F(Firing, APreviewStartedOnAPressPlaysItOnce) {
  publish(test::presses_around(1000.0, 1000), true, 1000);
  start_loop();
  engine->preview.set(PreviewState{"song", 1.0, engine->engine_time() - 0.02, 1.0, true, true, std::nullopt});
  ASSERT_TRUE(rec.wait_for([&](auto&) { return !rec.fired_labels().empty() && rec.fired_labels().back() == "after"; },
                           30000));
  EXPECT_EQ(rec.fired_labels(), (std::vector<std::string>{"start", "after"}));
  EXPECT_LE(rec.count(Event::Osc, "/start"), 1u);
  EXPECT_EQ(rec.count(Event::Osc, "/before"), 0u);
}

// The page corrects its position while it plays, as it does when its sound
// came out later or earlier than it first told: back by 30 ms, then ahead by
// 30 ms. Neither replays a press nor starts the run anew.
TEST_F(Firing, APreviewCorrectedAlongItsRunPlaysEachPressOnce) {
  std::vector<ScheduleEntry> entries;
  for (int i = 0; i < 30; ++i) {
    const std::string label = "p" + std::to_string(i);
    auto a = test::action(label, "", 5, {test::msg("/" + label)});
    a->label = label;
    entries.push_back({"song", a, 100.0 + 20.0 * i, 0.1 + 0.02 * i, false});
  }
  publish(entries, true, 1000);
  start_loop();
  play_preview(0.0);
  auto correct = [&](double by_s) {
    engine->preview.with([&](PreviewState& p) {
      const double now = engine->engine_time();
      PreviewState asked{p.hash, p.t + (now - p.at) + by_s, now, p.from, true, true, std::nullopt};
      bool continued = false;
      p = commands::next_preview(p, asked, true, continued);
      EXPECT_TRUE(continued);
    });
  };
  auto fired = [&](std::size_t n) {
    return rec.wait_for([&](auto&) { return rec.fired_labels().size() >= n; }, 30000);
  };
  ASSERT_TRUE(fired(5));
  correct(-0.03);
  ASSERT_TRUE(fired(12));
  correct(0.03);
  // The last press plays, or a busy machine woke the loop past its late limit.
  auto line_s = [&] { return engine->preview.with([&](const PreviewState& p) { return p.t + (engine->engine_time() - p.at); }); };
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/p29") == 1 || line_s() > 1.5; }, 30000));
  std::vector<std::string> labels = rec.fired_labels();
  std::vector<std::string> once = labels;
  once.erase(std::unique(once.begin(), once.end()), once.end());
  EXPECT_EQ(labels, once);
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
  })) << ::testing::PrintToString(labels);
}

// The show clock stands still at `still`, then its first running sample puts it
// at `running`: a start noticed late, or seen only a clock sample later.
struct ClockStart {
  double still;    // frames
  double running;  // frames
  std::vector<std::string> fired;
};

void PrintTo(const ClockStart& c, std::ostream* os) { *os << "still " << c.still << " running " << c.running; }

class ShowClockStart : public test::FiringTest, public ::testing::WithParamInterface<ClockStart> {};

TEST_P(ShowClockStart, PlaysFromTheStillPositionWithinTheLateLimit) {
  const ClockStart& c = GetParam();
  engine->settings.with([](Settings& s) {
    s.arm = true;
    s.when = ArmWhen::Play;
  });
  engine->link.with([](LinkStatus& l) { l.linked = true; });
  engine->clock.with([&](Clock& k) {
    k.fps = 30.0;
    k.running = false;
    k.pos_frames = c.still;
    k.updated_s = 1e12;  // always fresh
    k.src = "clock";
  });
  publish(test::presses_around(60.0, 30.0), false, 30);
  start_loop();
  ASSERT_TRUE(wait_passes(2));  // passes that see it stand still
  engine->clock.with([&](Clock& k) {
    k.running = true;
    k.pos_frames = k.anchor_pos = c.running;
    k.anchor_time = engine->engine_time();
  });
  ASSERT_TRUE(rec.wait_for([&](auto&) { return !rec.fired_labels().empty() && rec.fired_labels().back() == "after"; },
                           30000));
  EXPECT_EQ(rec.fired_labels(), c.fired);
  // Played unless a busy machine noticed the start later than the late limit.
  for (const Event& f : rec.of(Event::Fired)) EXPECT_EQ(f.fired.live, f.fired.lateMs <= 60.0) << f.fired.label;
}

INSTANTIATE_TEST_SUITE_P(Firing, ShowClockStart,
                         ::testing::Values(
                             // Started on the press, the first running sample 20 ms on.
                             ClockStart{60.0, 60.6, {"start", "after"}},
                             // Still far before: only what lies within the late limit.
                             ClockStart{30.0, 60.6, {"start", "after"}},
                             // Started just after the press.
                             ClockStart{60.3, 60.6, {"after"}}));

enum class Way { Stop, Jump, Quit };

class ReleaseWays : public test::FiringTest, public ::testing::WithParamInterface<Way> {};

TEST_P(ReleaseWays, EveryWayOfReleasingSendsTheRelease) {
  run_show_clock(30.0);
  auto a = test::action("P", "n:1:60", 10000, {test::msg("/press")}, {test::msg("/up")});
  publish({{"song", a, 6.0, 0.2, false}}, false, 30);
  start_loop();
  ASSERT_TRUE(rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/press") == 1; }, 30000));
  while (clock_frame() < 9.0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // held a while
  switch (GetParam()) {
    case Way::Stop:
      engine->clock.with([&](Clock& c) {
        c.pos_frames = clock_position(c, engine->engine_time());
        c.running = false;
      });
      break;
    case Way::Jump:
      engine->clock.with([](Clock& c) { ++c.jumps; });
      break;
    case Way::Quit:
      quit.store(true);
      break;
  }
  // The release's OSC, its note off, then its report: a busy machine can let
  // the test look between them.
  ASSERT_TRUE(rec.wait_for(
      [&](auto&) { return rec.count(Event::Osc, "/up") == 1 && rec.of(Event::Report).size() >= 2; }, 30000));
  const double seen_frame = clock_frame();
  EXPECT_EQ(rec.count(Event::Midi, "n:1:60 off 0"), 1u);
  std::vector<Event> reports = rec.of(Event::Report);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[1].report.on);
  // Reported where the playhead was when the release went out (however long a
  // busy machine took to get there), not at the end of the 10 s hold (frame 306).
  EXPECT_GT(reports[1].report.frame, 6);
  EXPECT_LE(reports[1].report.frame, std::llround(seen_frame));
  EXPECT_LT(reports[1].report.frame, 306);
  if (GetParam() == Way::Quit) {
    EXPECT_TRUE(rec.wait_for([&](auto&) { return ack.load(); }, 30000));
  }
}

INSTANTIATE_TEST_SUITE_P(Firing, ReleaseWays, ::testing::Values(Way::Stop, Way::Jump, Way::Quit));

}  // namespace
}  // namespace tavrik
