#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/song_library.h"
#include "link/link_support.h"
#include "link/show_clock.h"

namespace tavrik::test {
namespace {

constexpr std::uint64_t kForced = std::numeric_limits<std::uint64_t>::max();

// How soon the next hello follows is up to the machine, and so is when the
// receiver reads each: a busy machine may bring one late and the next on
// time, which shortens that one gap by the delay. Over eight gaps the mean
// keeps the half second within a margin that such delays do not use up,
// while hellos twice as often fall below it; and as most gaps are still
// a quarter second or more, the hellos do not come in bursts.
TEST_F(LinkFixture, HellosEveryHalfSecondToThePortOfTheMoment) {
  start_loop();
  constexpr std::size_t kHellos = 9;
  ASSERT_TRUE(tollix.wait_arrivals("hello", kHellos, 60s));
  const auto hellos = tollix.arrivals("hello");
  std::vector<double> gaps;
  for (std::size_t i = 0; i < hellos.size(); ++i) {
    EXPECT_EQ(hellos[i].bytes, kHello);
    EXPECT_EQ(hellos[i].from_port, socket->local_port());
    if (i > 0 && i < kHellos) gaps.push_back(std::chrono::duration<double>(hellos[i].at - hellos[i - 1].at).count());
  }
  const double span = std::chrono::duration<double>(hellos[kHellos - 1].at - hellos[0].at).count();
  EXPECT_GT(span / (kHellos - 1), 0.375) << "the mean gap, in seconds";
  std::sort(gaps.begin(), gaps.end());
  EXPECT_GT(gaps[gaps.size() / 2 - 1], 0.25) << "the lower median of the gaps, in seconds";

  FakeTollix other;
  point_link_at(other.link_port());
  ASSERT_TRUE(other.wait_arrivals("hello", 1, 30s));
  const std::size_t before = tollix.arrivals("hello").size();
  ASSERT_TRUE(other.wait_arrivals("hello", 3, 30s));
  EXPECT_EQ(tollix.arrivals("hello").size(), before) << "no hello after the switch";
}

// The pass that comes half a second after a hello, however late, sends the next.
TEST_F(LinkFixture, ThePassHalfASecondAfterAHelloSendsTheNext) {
  LinkLoop l(engine, socket, kHello);
  l.pass();
  const double first_s = engine->engine_time();  // after the first hello went out
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 30s));
  while (engine->engine_time() < first_s + kHelloInterval) std::this_thread::sleep_for(5ms);
  l.pass();
  ASSERT_TRUE(tollix.wait_arrivals("hello", 2, 30s));
}

TEST_F(LinkFixture, WelcomeThenTheStateIsFetchedInstalledAndItsTracksQueued) {
  const std::string state = R"({"fps":25,"project":"Show","playingFolderId":"f1",
    "rec":{"armed":true,"midi":true,"osc":false},
    "folders":[{"id":"f1","name":"One"}],
    "music":[{"id":"m1","folderId":"f1","name":"Intro","audio":"a1","mime":"audio/mpeg","startFrame":0},
             {"id":"m2","folderId":"f1","name":"Intro again","audio":"a1","mime":"audio/mpeg"},
             {"id":"m3","folderId":"f1","name":"No audio"},
             {"id":"m4","folderId":"f1","name":"Known","audio":"a3","mime":"audio/wav"},
             {"id":"m5","folderId":"f1","name":"Outro","audio":"a2","mime":"audio/flac"}]})";
  tollix.set_answer("/state", {200, state});
  tollix.answer_hello(true, "2.4.0", 5);
  engine->audio_map.set({{"a3", "0123456789abcdef"}});
  auto [tx, rx] = make_channel<AnalysisJob>();
  engine->analysis_tx.set(tx);
  start_loop();

  ASSERT_TRUE(wait_until([&] { return link().svLoaded == 5; })) << link().svLoaded;
  const LinkStatus s = link();
  EXPECT_TRUE(s.linked);
  EXPECT_EQ(s.tcVer, "2.4.0");
  EXPECT_EQ(s.http, tollix.http_port());
  EXPECT_EQ(s.sv, 5u);
  EXPECT_EQ(engine->tc.copy(), tc_of(state));
  EXPECT_EQ(FakeServices::pushes.load(), 1);
  EXPECT_GE(FakeServices::rebuilds.load(), 1);

  std::vector<std::string> queued;
  while (auto job = rx.try_recv()) {
    ASSERT_TRUE(std::holds_alternative<TcTrack>(*job));
    const TcTrack& t = std::get<TcTrack>(*job);
    queued.push_back(t.audio + " " + t.name + " " + t.mime);
  }
  EXPECT_EQ(queued, (std::vector<std::string>{"a1 Intro audio/mpeg", "a2 Outro audio/flac"}));
  const auto reqs = tollix.requests("/state");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].x_tavrik, "1");

  // A new version announced in a "clk" is fetched too.
  tollix.answer_hello(true, "2.4.0", std::nullopt);
  tollix.set_answer("/state", {200, R"({"fps":30})"});
  tollix.send(FakeTollix::clk(0, 30, false, std::nullopt, 6));
  ASSERT_TRUE(wait_until([&] { return link().svLoaded == 6; }));
  EXPECT_EQ(engine->tc.copy().fps, 30.0);
  EXPECT_EQ(tollix.requests("/state").size(), 2u);
}

TEST_F(LinkFixture, ClkMovesTheShowClock) {
  start_loop();
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 30s));
  tollix.stream_clk(3600.0, 30.0, 20ms, std::string("A"));
  ASSERT_TRUE(wait_until([&] { return clock().running; }));
  std::this_thread::sleep_for(300ms);
  const double t0 = engine->engine_time();
  const double at_t0 = clock_position(clock(), t0);
  std::this_thread::sleep_for(500ms);
  const double t1 = engine->engine_time();
  const Clock c = clock();
  // The line runs at the reported rate between samples.
  EXPECT_NEAR(clock_position(c, t1) - at_t0, 30.0 * (t1 - t0), 1.0);
  EXPECT_EQ(c.folder, std::string("A"));
  EXPECT_EQ(c.src, "clock");
  EXPECT_EQ(c.jumps, 0u);
  EXPECT_TRUE(link().linked);
  tollix.stop_clk();

  // A new folder rebuilds the schedule once; a new position alone neither
  // rebuilds nor marks the status changed.
  const int rebuilds = FakeServices::rebuilds.load();
  tollix.send(FakeTollix::clk(100, 30, false, std::string("B")));
  ASSERT_TRUE(wait_until([&] { return clock().folder == std::string("B"); }));
  EXPECT_EQ(FakeServices::rebuilds.load(), rebuilds + 1);
  EXPECT_FALSE(clock().running);
  std::this_thread::sleep_for(150ms);
  engine->state_changed.store(false);
  tollix.send(FakeTollix::clk(250, 30, false, std::string("B")));
  ASSERT_TRUE(wait_until([&] { return clock().pos_frames == 250.0; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(FakeServices::rebuilds.load(), rebuilds + 1);
  EXPECT_FALSE(engine->state_changed.load());
  EXPECT_DOUBLE_EQ(clock_position(clock(), engine->engine_time() + 10), 250.0);
}

// A sample that waits in the socket while the link thread is busy still
// places the line where Tollix was when the sample arrived.
TEST_F(LinkFixture, AClkCountsFromItsArrivalNotFromItsReading) {
  LinkLoop l(engine, socket, kHello);
  l.pass();  // the hello, from which Tollix learns where to send
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 30s));
  const double sent_s = engine->engine_time();
  tollix.send(FakeTollix::clk(100, 30, true));
  std::this_thread::sleep_for(200ms);
  const double read_s = engine->engine_time();
  l.pass();
  const Clock c = clock();
  ASSERT_TRUE(c.running);
  EXPECT_GE(c.updated_s, sent_s);
  EXPECT_LT(c.updated_s, read_s - 0.1) << "taken at the reading";
  EXPECT_EQ(c.anchor_time, c.updated_s);
  EXPECT_NEAR(clock_position(c, read_s), 100.0 + 30.0 * (read_s - c.updated_s), 1e-6);
}

TEST_F(LinkFixture, LinkStatusGoesUpWithTollixAndDownTwoSecondsAfterIt) {
  start_loop();
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 30s));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(link().linked);
  EXPECT_EQ(link().svLoaded, 0u);

  // Welcomes alone keep the link up.
  tollix.answer_hello(true, "2.4.0", std::nullopt);
  ASSERT_TRUE(wait_until([&] { return link().linked; }, 30s));
  EXPECT_EQ(link().svLoaded, kForced);
  EXPECT_EQ(FakeServices::pushes.load(), 1);
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(link().linked) << i;
  }

  // A running clock, then silence.
  tollix.answer_hello(false);
  tollix.send(FakeTollix::clk(10, 30, true));
  ASSERT_TRUE(wait_until([&] { return clock().running; }));
  const int rebuilds = FakeServices::rebuilds.load();
  const auto silent = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return !link().linked; }, 30s));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - silent).count();
  EXPECT_GT(took, 1.8);
  EXPECT_FALSE(clock().running);
  EXPECT_EQ(FakeServices::rebuilds.load(), rebuilds + 1);

  // Back up: the state is asked for again and the pads pushed again.
  tollix.send(FakeTollix::clk(10, 30, true));
  ASSERT_TRUE(wait_until([&] { return link().linked; }));
  EXPECT_EQ(FakeServices::pushes.load(), 2);
}

TEST_F(LinkFixture, DatagramsFromAnotherPortOrKindAreIgnored) {
  start_loop();
  ASSERT_TRUE(tollix.wait_arrivals("hello", 1, 30s));
  auto stranger = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
  ASSERT_TRUE(stranger);
  const std::uint16_t program = socket->local_port();
  stranger->send_to_loopback(program, FakeTollix::clk(500, 30, true));
  stranger->send_to_loopback(program, R"({"t":"welcome","http":8090,"ver":"x","sv":3})");
  tollix.send(R"({"t":"bye"})");
  tollix.send(R"({"t":"clk"} trailing)");
  tollix.send("not json");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(clock().updated_s, -1e9);
  EXPECT_EQ(link().http, 0);
  EXPECT_EQ(link().sv, 0u);
  EXPECT_FALSE(link().linked);

  tollix.send(FakeTollix::clk(500, 30, true));
  ASSERT_TRUE(wait_until([&] { return link().linked; }));
  EXPECT_EQ(clock().pos_frames, 500.0);
}

TEST_F(LinkFixture, AFailedFetchIsReportedAndRetriedAfterADelay) {
  tollix.set_answer("/state", {500, "{}"});
  tollix.answer_hello(true, "2.4.0", 2);
  testing::internal::CaptureStderr();
  start_loop();
  ASSERT_TRUE(tollix.wait_requests("/state", 3, 30s));
  tollix.set_answer("/state", {200, R"({"project":"Late"})"});
  ASSERT_TRUE(wait_until([&] { return link().svLoaded == 2; }, 30s));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Tavrik] Tollix /state: HTTP status 500\n"), std::string::npos) << err;
  const auto reqs = tollix.requests("/state");
  for (std::size_t i = 1; i < reqs.size(); ++i)
    EXPECT_GE(std::chrono::duration<double>(reqs[i].at - reqs[i - 1].at).count(), 1.45) << i;
  EXPECT_EQ(engine->tc.copy().project, "Late");
}

TEST_F(LinkFixture, LinkingFetchesOnceEvenForVersionZeroAndNoPortStopsFetching) {
  tollix.answer_hello(true, "2.4.0", 0);
  start_loop();
  ASSERT_TRUE(tollix.wait_requests("/state", 1, 30s));
  ASSERT_TRUE(wait_until([&] { return link().svLoaded == 0; }));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(tollix.requests("/state").size(), 1u);

  // A later welcome without "http" clears the port, and a new version is not fetched.
  tollix.answer_hello(false);
  tollix.send(R"({"t":"welcome","ver":"2.5.0","sv":8})");
  ASSERT_TRUE(wait_until([&] { return link().sv == 8; }));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(link().http, 0);
  EXPECT_EQ(link().tcVer, "2.5.0");
  EXPECT_EQ(link().svLoaded, 0u);
  EXPECT_EQ(tollix.requests("/state").size(), 1u);
}

}  // namespace
}  // namespace tavrik::test
