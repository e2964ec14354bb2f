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
  FireLoopOptions o;
  o.out = &rec;
  o.quit = &quit;
  o.ack = &ack;
  o.stop = &stop_fire;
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
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 2s));
  // Standing at frame 60, then running; the first running "clk" is 20 ms on.
  for (int i = 0; i < 15; ++i) {
    tollix.send(FakeTollix::clk(60.0, 30.0, false, std::string("f1")));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(link().linked);
  tollix.stream_clk(60.6, 30.0, 20ms, std::string("f1"));
  const bool after = rec.wait_for([&](auto&) { return rec.count(Event::Osc, "/after") == 1; }, 3000);
  tollix.stop_clk();
  ASSERT_TRUE(after);

  EXPECT_EQ(rec.fired_labels(), (std::vector<std::string>{"start", "after"}));
  EXPECT_EQ(rec.count(Event::Osc, "/start"), 1u);
  EXPECT_EQ(rec.count(Event::Osc, "/before"), 0u);
  for (const Event& f : rec.of(Event::Fired)) EXPECT_TRUE(f.fired.live) << f.fired.label;
}

}  // namespace
}  // namespace tavrik::test
