/*
 * Calls page_clock_pass by hand, one pass at a time, on an EngineState whose page is a recorder,
 * and checks which events each pass sends. What has to be remembered between passes is in `st`, so
 * the results depend on how many passes a test has made before. pass() empties the recorder first,
 * and what take() returns therefore comes from the latest pass alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_state.h"
#include "fire/page_clock.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

// Keeps each event as its name and its JSON text; a payload that comes as a value is turned into
// text, so both ways of emitting can be compared alike.
class Page : public AppHandle {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    events.emplace_back(std::string(event), json::to_text(payload));
  }
  void emit_text(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), std::move(payload));
  }
  void show_main_window() override {}
  std::vector<std::pair<std::string, std::string>> take(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> events;
};

// The status function is handed over by address and ignores the engine, so a test sets its answer
// here. The fixture's constructor resets it for each test.
json::Value g_status;
json::Value status_of(EngineState&) { return g_status; }

class PageClock : public ::testing::Test {
 protected:
  PageClock() {
    engine.app.set(page);
    g_status = json::parse(R"({"clock":{"pos":1},"fired":0,"link":{"ageMs":5,"linked":false},"midi":{}})").value();
  }
  void pass() {
    page->events.clear();
    page_clock_pass(engine, st, &status_of);
  }
  // Sets the clock at frame 300 as of now. `updated_ago` makes the last update that many seconds
  // old, and pos_frames differs from the anchor so that ClockPayload can tell which one is sent.
  void run_clock(bool running, double updated_ago = 0.0) {
    double now = engine.engine_time();
    engine.clock.with([&](Clock& c) {
      c.running = running;
      c.updated_s = now - updated_ago;
      c.anchor_time = now;
      c.anchor_pos = 300.0;
      c.pos_frames = 42.0;
      c.fps = 30.0;
      c.folder = "F1";
    });
  }

  // Declared before the engine, which is given its path: the directory is there first and goes
  // last.
  TempDir dir;
  EngineState engine{dir.path(), Settings{}};
  std::shared_ptr<Page> page = std::make_shared<Page>();
  PageClockState st{std::chrono::steady_clock::now()};
};

TEST_F(PageClock, ClockWhileRunningEverySecondPassAndOnceAtEachChange) {
  std::vector<int> sent;
  pass();  // stopped: nothing
  sent.push_back(static_cast<int>(page->take("clock").size()));
  run_clock(true);
  // These passes share a single update, so they have to be over within 0.6 s of it or the clock
  // counts as stopped.
  for (int i = 0; i < 5; ++i) {
    pass();
    sent.push_back(static_cast<int>(page->take("clock").size()));
  }
  // `running` stays true; the age of the update alone stops the clock. The stop goes out at
  // counter 6, an even one that would otherwise send nothing.
  run_clock(true, 0.7);  // no update for more than 0.6 s
  for (int i = 0; i < 3; ++i) {
    pass();
    sent.push_back(static_cast<int>(page->take("clock").size()));
  }
  // pass counters 0..8: the start at counter 1, then the odd counters, one stop.
  EXPECT_EQ(sent, (std::vector<int>{0, 1, 0, 1, 0, 1, 1, 0, 0}));
}

TEST_F(PageClock, ClockPayload) {
  run_clock(true);
  pass();
  // The second pass has an odd counter and sends the running clock; what the first one sent has
  // been cleared.
  pass();
  auto clock = page->take("clock");
  ASSERT_EQ(clock.size(), 1u);
  json::Value v = json::parse(clock[0].second).value();
  EXPECT_EQ(v.get("folder")->as_string(), "F1");
  EXPECT_EQ(v.get("fps")->to_f64(), 30.0);
  EXPECT_TRUE(v.get("running")->as_bool());
  // The position runs on from the anchor, so a delay of up to 1 s, 30 frames, is allowed for.
  EXPECT_NEAR(v.get("pos")->to_f64(), 300.0, 30.0);
  // A missing folder and a NaN position both become null, as JSON has no NaN.
  EXPECT_EQ(clock_payload(1.5, std::nullopt, 30.0, std::numeric_limits<double>::quiet_NaN(), false),
            R"({"at":1.5,"folder":null,"fps":30.0,"pos":null,"running":false})");
}

TEST_F(PageClock, FiredRecordsOnceEachInOneEventEvenWithinOneMillisecond) {
  pass();
  for (const char* pad : {"a", "b", "c"}) {
    FiredPress p;
    // All records share one time, so the time cannot tell those already sent from new ones.
    p.ms = 1000;
    p.pad = pad;
    engine.append_fired(p);
  }
  pass();
  auto fired = page->take("fired");
  ASSERT_EQ(fired.size(), 1u);
  json::Value v = json::parse(fired[0].second).value();
  ASSERT_EQ(v.as_array().size(), 3u);
  EXPECT_EQ(v.as_array()[0].get("pad")->as_string(), "a");
  EXPECT_EQ(v.as_array()[2].get("pad")->as_string(), "c");
  // Compared as text from the start, because parsing would not show the order of the keys.
  EXPECT_EQ(fired[0].second.rfind(R"([{"ms":1000,"song":"","pad":"a",)", 0), 0u) << fired[0].second;
  pass();
  EXPECT_TRUE(page->take("fired").empty());
  // A record of the same millisecond appended after the last look still goes out.
  FiredPress late;
  late.ms = 1000;
  late.pad = "d";
  engine.append_fired(late);
  pass();
  ASSERT_EQ(page->take("fired").size(), 1u);
}

TEST_F(PageClock, StatusOnlyWhenItsTextChanged) {
  pass();  // the first look sends
  ASSERT_EQ(page->take("tavrik-state").size(), 1u);

  // Changes to the clock, the fired count or the link's age alone do not send. The unflagged step
  // relies on less than a second having passed since the last look; its change goes out once the
  // flag is set.
  struct Step {
    const char* status;
    bool flag;
    bool sent;
  } steps[] = {
      {R"({"clock":{"pos":1},"fired":0,"link":{"ageMs":5,"linked":false},"midi":{}})", true, false},
      {R"({"clock":{"pos":9},"fired":3,"link":{"ageMs":90,"linked":false},"midi":{}})", true, false},
      {R"({"clock":{"pos":9},"fired":3,"link":{"ageMs":90,"linked":true},"midi":{}})", false, false},  // not looked at
      {R"({"clock":{"pos":9},"fired":3,"link":{"ageMs":90,"linked":true},"midi":{}})", true, true},
      {R"({"clock":{"pos":9},"fired":3,"link":{"ageMs":90,"linked":true},"midi":{"on":true}})", true, true},
  };
  for (const Step& s : steps) {
    g_status = json::parse(s.status).value();
    if (s.flag) engine.mark_changed();
    pass();
    auto state = page->take("tavrik-state");
    EXPECT_EQ(state.size(), s.sent ? 1u : 0u) << s.status;
    if (s.sent && !state.empty()) {
      // The fields left out of the comparison are still part of what is sent.
      EXPECT_EQ(state[0].second, json::to_text(g_status));
    }
  }
  EXPECT_FALSE(engine.state_changed.load());
  EXPECT_EQ(status_comparison_text(json::parse(steps[1].status).value()), R"({"link":{"linked":false},"midi":{}})");
}

TEST_F(PageClock, StatusLookedAtAfterASecondWithoutTheFlag) {
  pass();
  g_status = json::parse(R"({"midi":{"on":false}})").value();
  engine.state_changed.store(false);
  // Moves the last look back instead of sleeping. With the flag cleared above, only the elapsed
  // time can cause the look.
  st.last_state_time -= std::chrono::milliseconds(1100);
  pass();
  EXPECT_EQ(page->take("tavrik-state").size(), 1u);
}

}  // namespace
}  // namespace tavrik
