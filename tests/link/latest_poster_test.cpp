/*
 * Checks that bodies pushed to a slow, absent or failing Tollix give way to the newest one, and
 * that a pads push goes out only with an announced port and a live link. Each push hands over a
 * function that builds the body, and the fake Tollix records the requests in order. Waiting for a
 * request count proves that something arrived; the fixed sleeps give an unwanted request time to
 * show itself before the recorded bodies are compared.
 */
#include "link/latest_poster.h"
#include "link/pads_push.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine/engine_state.h"
#include "link/link_support.h"

namespace tavrik::test {
namespace {

std::vector<std::string> pads_bodies(const FakeTollix& t) {
  std::vector<std::string> out;
  for (const HttpArrival& r : t.requests("/pads")) out.push_back(r.body);
  return out;
}

TEST(LatestPoster, AStalledTollixGetsTheFirstBodyThenOnlyTheNewest) {
  FakeTollix tollix;
  // The answer is held back for 700 ms, which keeps the first post in flight while the next five
  // bodies are pushed.
  tollix.set_answer("/pads", {200, "ok", "text/plain", 700});
  LatestPoster poster("/pads");
  poster.push(tollix.http_port(), [] { return std::string("1"); });
  // Without this wait a later body could replace "1" before it was sent, and the list below would
  // differ.
  ASSERT_TRUE(tollix.wait_requests("/pads", 1, 30s));
  for (int i = 2; i <= 6; ++i) poster.push(tollix.http_port(), [i] { return std::to_string(i); });
  ASSERT_TRUE(tollix.wait_requests("/pads", 2, 30s));
  // Longer than the held-back answer, so a third request would have been recorded by now.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(pads_bodies(tollix), (std::vector<std::string>{"1", "6"}));
  const auto reqs = tollix.requests("/pads");
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].x_tavrik, "1");
}

TEST(LatestPoster, ABodyBuiltBeforeANewerOneIsNeverSentAfterIt) {
  FakeTollix tollix;
  LatestPoster poster("/pads");
  std::mutex m;
  std::condition_variable cv;
  bool building = false, release = false;
  std::thread slow([&] {
    poster.push(tollix.http_port(), [&] {
      std::unique_lock<std::mutex> g(m);
      building = true;
      cv.notify_all();
      // The wait gives up the mutex, so the test thread can see that building has begun and later
      // set the release flag. The predicate covers a wake-up that comes without a release.
      cv.wait(g, [&] { return release; });
      return std::string("old");
    });
  });
  {
    std::unique_lock<std::mutex> g(m);
    // The older push must be inside its builder before the newer one starts; otherwise the order
    // under test would be left to chance.
    cv.wait(g, [&] { return building; });
  }
  poster.push(tollix.http_port(), [] { return std::string("new"); });
  ASSERT_TRUE(tollix.wait_requests("/pads", 1, 30s));
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  slow.join();
  // Time for the old body to arrive, had it been sent after all.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pads_bodies(tollix), (std::vector<std::string>{"new"}));
}

TEST(LatestPoster, AFailedPostLeavesTheWorkerReady) {
  FakeTollix tollix;
  std::uint16_t gone_port;
  {
    // Taken from a fake that is then destroyed, so the first push goes to a port without a
    // listener.
    FakeTollix gone;
    gone_port = gone.http_port();
  }
  LatestPoster poster("/pads");
  poster.push(gone_port, [] { return std::string("lost"); });
  std::this_thread::sleep_for(200ms);
  tollix.set_answer("/pads", {500, "no"});
  poster.push(tollix.http_port(), [] { return std::string("a"); });
  // "a" has to reach Tollix before "b" is pushed, or "b" could take its place. The 500 it gets
  // must not stop the next post.
  ASSERT_TRUE(tollix.wait_requests("/pads", 1, 30s));
  tollix.set_answer("/pads", {200, "ok"});
  poster.push(tollix.http_port(), [] { return std::string("b"); });
  ASSERT_TRUE(tollix.wait_requests("/pads", 2, 30s));
  EXPECT_EQ(pads_bodies(tollix), (std::vector<std::string>{"a", "b"}));
}

TEST(PushPadsToTc, NeedsAnAnnouncedPortAndALiveLink) {
  TempDir dir;
  FakeTollix tollix;
  auto engine = make_engine(dir.path());
  struct Case {
    std::uint16_t http;
    bool linked;
    bool sent;
  };
  // The two cases that must send nothing come first, because recorded requests stay in the list
  // and the last case expects exactly one.
  for (const Case k : {Case{0, true, false}, Case{tollix.http_port(), false, false}, Case{tollix.http_port(), true, true}}) {
    engine->link.with([&](LinkStatus& s) {
      s.http = k.http;
      s.linked = k.linked;
    });
    push_pads_to_tc_now(*engine);
    if (k.sent) {
      ASSERT_TRUE(tollix.wait_requests("/pads", 1, 30s));
    } else {
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(tollix.requests("/pads").empty()) << k.http << " " << k.linked;
    }
  }
  const auto reqs = tollix.requests("/pads");
  ASSERT_EQ(reqs.size(), 1u);
  auto body = json::parse(reqs[0].body);
  ASSERT_TRUE(body.ok()) << reqs[0].body;
  ASSERT_TRUE(body->is_object());
  for (const char* key : {"app", "midiPort", "pads", "sync"}) EXPECT_TRUE(body->as_object().contains(key)) << key;
  // Writing the parsed body out again gives the same bytes, so the push uses the serializer's own
  // spacing and member order.
  EXPECT_EQ(json::to_text(*body), reqs[0].body) << "compact text";
}

}  // namespace
}  // namespace tavrik::test
