/*
 * Checks how press reports and fired records become text, then how the fire side's worker handles
 * them. The first tests call the formatting functions directly and compare exact output. The last
 * one runs the worker on its own thread: items go in through a channel, reports come out as
 * datagrams at a local sink, and fired records end up in the engine's log. The sink's port and the
 * link socket are set up before that thread starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "engine/engine_state.h"
#include "engine/slots.h"
#include "fire/fire_side.h"
#include "host/udp_socket.h"
#include "peers.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

// A key yields a datagram only with channel 1 to 16 and note 0 to 127. A plus sign is accepted
// ("n:+1:7" gives channel 1) and a further part after the note is ignored ("n:16:127:x"). A NaN
// position is written as null, with frame 0.
TEST(PressReport, DatagramText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PressReportItem r;
    const char* want;  // nullptr: nothing is sent
  } cases[] = {
      {{"n:1:60", 3600.0, 3600, true, 127}, R"({"ch":1,"frame":3600,"k":"on","n":60,"pos":3600.0,"t":"press","v":127})"},
      {{"n:1:60", 3615.0, 3615, false, 0}, R"({"ch":1,"frame":3615,"k":"off","n":60,"pos":3615.0,"t":"press","v":0})"},
      {{"n:+1:7", 12.25, 12, true, 100}, R"({"ch":1,"frame":12,"k":"on","n":7,"pos":12.25,"t":"press","v":100})"},
      {{"n:16:127:x", 1.0, 1, true, 1}, R"({"ch":16,"frame":1,"k":"on","n":127,"pos":1.0,"t":"press","v":1})"},
      {{"n:2:5", nan, report_frame(nan), false, 0}, R"({"ch":2,"frame":0,"k":"off","n":5,"pos":null,"t":"press","v":0})"},
      {{"n:0:60", 1, 1, true, 127}, nullptr},
      {{"n:17:60", 1, 1, true, 127}, nullptr},
      {{"n:1:128", 1, 1, true, 127}, nullptr},
      {{"x:1:60", 1, 1, true, 127}, nullptr},
      {{"", 1, 1, true, 127}, nullptr},
  };
  for (const Case& c : cases) {
    auto text = press_report_text(c.r);
    if (!c.want) {
      EXPECT_FALSE(text) << c.r.key;
      continue;
    }
    // Stops here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(text) << c.r.key;
    EXPECT_EQ(*text, c.want);
  }
}

// Halves round up (2.5 gives 3), negatives and NaN give 0, and values too large for the frame type
// stop at its maximum.
TEST(PressReport, FrameRounding) {
  struct Case {
    double pos;
    std::int64_t frame;
  } cases[] = {
      {2.5, 3}, {3599.4, 3599}, {3599.5, 3600}, {-0.4, 0}, {-7.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(report_frame(c.pos), c.frame) << c.pos;
}

TEST(FiredPressText, MembersInRecordOrder) {
  FiredPress p{5, "abc", "Kick", "Kick → Flash", "#ff0000", 3600.0, 1.5, 0.25, true, false};
  std::string out;
  write_fired_press(out, p);
  EXPECT_EQ(out,
            R"({"ms":5,"song":"abc","pad":"Kick","label":"Kick → Flash","color":"#ff0000","frame":3600.0,)"
            R"("tSong":1.5,"lateMs":0.25,"rec":true,"live":false})");
}

// The worker sends reports in order on the link socket to the link port and
// keeps the latest 300 fired records.
TEST(FireSideWorker, ReportsInOrderAndTheFiredLog) {
  test::UdpSink tollix;
  setenv("TAVRIK_TC_PORT", std::to_string(tollix.port()).c_str(), 1);
  link_socket_slot().set(UdpSocket::bind_ipv4("127.0.0.1", 0).value());
  TempDir dir;
  auto engine = std::make_shared<EngineState>(dir.path(), Settings{});
  auto [tx, rx] = make_channel<FireSideItem>();
  auto holder = std::make_shared<Receiver<FireSideItem>>(std::move(rx));
  // The thread is detached, so its own copy of the engine pointer keeps the state alive if it
  // outlasts the test.
  std::thread([holder, engine] { fire_side_thread(std::move(*holder), engine); }).detach();

  tx.send(FireSideItem{PressReportItem{"n:1:60", 10.0, 10, true, 127}});
  tx.send(FireSideItem{PressReportItem{"n:0:60", 10.0, 10, true, 127}});  // dropped
  tx.send(FireSideItem{PressReportItem{"n:1:60", 25.0, 25, false, 0}});
  for (int i = 1; i <= 301; ++i) {
    FiredPress p;
    p.ms = 7;  // one millisecond for all
    p.pad = std::to_string(i);
    tx.send(FireSideItem{p});
  }
  auto on = tollix.recv(30000), off = tollix.recv(30000);
  ASSERT_TRUE(on && off);
  EXPECT_NE(on->find(R"("k":"on")"), std::string::npos) << *on;
  // Had the channel 0 report been sent, it would arrive here as a second "on".
  EXPECT_NE(off->find(R"("k":"off")"), std::string::npos) << *off;
  EXPECT_FALSE(tollix.recv(100));

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The log fills on the worker's thread, so poll for the last record, testing for an empty log
  // before reading its back.
  while (!engine->fired_log.with([](auto& log) { return !log.empty() && log.back().pad == "301"; }) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine->fired_log.with([](const std::deque<FiredPress>& log) {
    // With 301 records sent and 300 kept, "1" is the one gone. A failure here leaves only the
    // lambda.
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.front().pad, "2");
    EXPECT_EQ(log.back().pad, "301");
    // Consecutive numbers: 300 records span 299 steps, though all share one millisecond.
    EXPECT_EQ(log.back().seq, log.front().seq + 299);
  });

  // Without a link socket reports are dropped; the log still fills.
  link_socket_slot().set(nullptr);
  // Called on this thread, so the log can be read without waiting.
  send_press_report(FireSideItem{PressReportItem{"n:1:60", 1.0, 1, true, 127}}, engine.get());
  send_press_report(FireSideItem{FiredPress{}}, engine.get());
  EXPECT_FALSE(tollix.recv(100));
  EXPECT_EQ(engine->fired_log.with([](auto& log) { return log.back().pad; }), "");
  unsetenv("TAVRIK_TC_PORT");
}

}  // namespace
}  // namespace tavrik
