// Tollix starting its playhead exactly on a press: the press plays once, even
// though the first running "clk" comes a little after the start.
#include <gtest/gtest.h>

#include "fire/support.h"
#include "link/link_support.h"

namespace tavrik::test {
namespace {

TEST_F(LinkFixture, ATollixStartOnAPressFrameFiresItOnce) {
  engine->settings.with([](Settings& s) {
    s.arm = true;
    s.when = ArmWhen::Play;
    s.midiOut = false;
  });
  auto snap = std::make_shared<ScheduleSnapshot>();
  snap->entries = presses_around(60.0, 30.0);
  snap->folder = "f1";
  snap->fps = 30;
  engine->publish_schedule(std::move(snap));

  Recorder rec(*engine);
  std::atomic<bool> quit{false}, ack{false}, stop_fire{false};
  std::atomic<std::uint64_t> passes{0};
  FireLoopOptions o;
  o.out = &rec;
  o.quit = &quit;
  o.ack = &ack;
  o.stop = &stop_fire;
  o.passes = &passes;
  std::thread fire([&] {
    raise_fire_priority();  // as the program's firing thread
    fire_loop(*engine, o);
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop_fire, fire};

  start_loop();
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 30s));
  // Standing at frame 60, a sample every 20 ms, until the firing loop has
  // seen it stand (however long a busy machine takes); then running, the
  // first running "clk" 20 ms on.
  std::uint64_t still_from = 0;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (int i = 0; i < 15 || !still_from || passes.load() < still_from + 2; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the link or the firing loop never saw the clock stand";
    tollix.send(FakeTollix::clk(60.0, 30.0, false, std::string("f1")));
    std::this_thread::sleep_for(20ms);
    if (!still_from && link().linked && clock().pos_frames == 60.0) still_from = passes.load();
  }
  tollix.stream_clk(60.6, 30.0, 20ms, std::string("f1"));
  const bool after = rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/after") == 1; }, 30000);
  tollix.stop_clk();
  ASSERT_TRUE(after);

  EXPECT_EQ(rec.fired_labels(), (std::vector<std::string>{"start", "after"}));
  EXPECT_EQ(rec.count(Event::Osc, "/before"), 0u);
  // Played unless a busy machine noticed the start later than the late limit.
  for (const Event& f : rec.of(Event::Fired)) {
    EXPECT_EQ(f.fired.live, f.fired.lateMs <= 60.0) << f.fired.label;
    EXPECT_EQ(rec.count(Event::Osc, "/" + f.fired.label), f.fired.live ? 1u : 0u) << f.fired.label;
  }
}

}  // namespace
}  // namespace tavrik::test
