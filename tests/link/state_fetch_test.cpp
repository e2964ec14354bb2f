#include "link/state_fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "engine/support.h"
#include "peers/fake_tollix.h"
#include "support/scripted_http.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;

std::string error_of(const StateFetchResult& r) {
  const auto* e = std::get_if<std::string>(&r.outcome);
  return e ? *e : std::string();
}

TEST(StateFetch, AnyJsonAnswerGivesAState) {
  test::FakeTollix tollix;
  struct Case {
    const char* body;
    double fps;
  };
  for (const Case k : {Case{"{}", 0.0}, Case{"[]", 0.0}, Case{"42", 30.0}, Case{" {\"fps\":25} \n", 25.0}}) {
    tollix.set_answer("/state", {200, k.body});
    StateFetchResult r = fetch_tc_state(tollix.http_port(), 9);
    ASSERT_TRUE(std::holds_alternative<TcState>(r.outcome)) << k.body << ": " << error_of(r);
    EXPECT_EQ(std::get<TcState>(r.outcome).fps, k.fps) << k.body;
    EXPECT_EQ(r.sv, 9u);
  }
  const auto reqs = tollix.requests("/state");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].x_tavrik, "1");
}

TEST(StateFetch, FailuresGiveErrorTexts) {
  test::FakeTollix tollix;
  tollix.set_answer("/state", {500, "{}"});
  EXPECT_NE(error_of(fetch_tc_state(tollix.http_port(), 1)), "");

  tollix.set_answer("/state", {200, "{\"app\":\"\xff\"}"});
  EXPECT_EQ(error_of(fetch_tc_state(tollix.http_port(), 1)), "stream did not contain valid UTF-8");

  tollix.set_answer("/state", {200, "{\"fps\":"});
  EXPECT_NE(error_of(fetch_tc_state(tollix.http_port(), 1)), "");

  // Nesting beyond the JSON layer's limit is refused by the parser.
  tollix.set_answer("/state", {200, std::string(100000, '[') + std::string(100000, ']')});
  EXPECT_NE(error_of(fetch_tc_state(tollix.http_port(), 1)), "");
}

TEST(StateFetch, BodiesAreCutAtFiftyMillionBytes) {
  // 50 MB through loopback can take longer than the whole-answer deadline
  // on a machine whose every core is busy; the deadline has its own tests.
  constexpr int kRoomyDeadlineMs = 300'000;
  test::FakeTollix tollix;
  // Cut inside the padding: what was read still parses.
  tollix.set_answer("/state", {200, "{\"fps\":24}", "application/json", 0, kStateBodyLimit + 1000});
  StateFetchResult padded = fetch_tc_state(tollix.http_port(), 1, kRoomyDeadlineMs);
  ASSERT_TRUE(std::holds_alternative<TcState>(padded.outcome)) << error_of(padded);
  EXPECT_EQ(std::get<TcState>(padded.outcome).fps, 24.0);

  // A document that only closes after the limit does not.
  std::string open = "[";
  tollix.set_answer("/state", {200, open, "application/json", 0, kStateBodyLimit + 10});
  StateFetchResult cut = fetch_tc_state(tollix.http_port(), 1, kRoomyDeadlineMs);
  EXPECT_NE(error_of(cut), "");
}

TEST(StateFetch, NoTollixGivesAnErrorWithinTheConnectTimeOut) {
  // A port with nobody listening.
  std::uint16_t port;
  {
    test::FakeTollix gone;
    port = gone.http_port();
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(error_of(fetch_tc_state(port, 1)), "");

  // A listener whose queue is full never completes the handshake.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(50ms);
  t0 = std::chrono::steady_clock::now();
  // The text names the connect time-out, not the 20 s for the whole answer.
  EXPECT_EQ(error_of(fetch_tc_state(ntohs(a.sin_port), 1)),
            "could not connect to 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " (no answer within 0.8 s)");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms);
  for (int c : fillers) close(c);
  close(fd);
}

// The answer would come long after the time-out (the fake stops waiting when
// it is stopped), so a fetch that waited for it would succeed.
TEST(StateFetch, AStalledAnswerFailsAfterTheReadTimeOut) {
  test::FakeTollix tollix;
  tollix.set_answer("/state", {200, "{}", "application/json", 600'000});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(fetch_tc_state(tollix.http_port(), 1)),
            "no whole answer from 127.0.0.1:" + std::to_string(tollix.http_port()) + " within 20 s");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 19s);
}

// One byte now and then never lets a read time out; the deadline for the
// whole answer ends the fetch.
TEST(StateFetch, ADrippingAnswerEndsAtTheDeadline) {
  test::ScriptedAnswer drip;
  drip.body = " ";
  drip.repeat = 1'000'000;
  drip.declared = -2;
  drip.piece = 1;
  drip.pause = 500ms;
  test::ScriptedHttp peer(drip);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(fetch_tc_state(peer.port(), 1)),
            "no whole answer from 127.0.0.1:" + std::to_string(peer.port()) + " within 20 s");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 19s);
}

}  // namespace
}  // namespace tavrik
