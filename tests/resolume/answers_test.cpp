// The running program against a Resolume whose web interface answers too
// large, cut or dripping compositions: each read ends in time, says why, and
// costs memory in proportion to what a composition may be.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "json/json.h"
#include "peers/fake_resolume.h"
#include "resolume/probe.h"
#include "support/json.h"
#include "support/resolume_folder.h"
#include "support/scripted_http.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using test::ScriptedHttp;

// A line of /proc/<pid>/status in kB ("VmHWM", "VmRSS") or as a count ("Threads").
std::uint64_t proc_status(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

// `n` copies of `item`, comma-separated, between `open` and `close`.
std::string repeated(std::string_view open, std::string_view item, std::size_t n, std::string_view close) {
  std::string out(open);
  out.reserve(open.size() + n * (item.size() + 1) + close.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  out += close;
  return out;
}

class ResolumeAnswers : public ::testing::Test {
 protected:
  void start(std::uint16_t web_port) {
    folder_.server("<ServerController enabled='1' port='" + std::to_string(web_port) + "'/>");
    p_.start_headless(dir_.path(), {{"TAVRIK_RESOLUME_DIR", folder_.root().string()}, {"JACK_NO_START_SERVER", "1"}});
    ASSERT_TRUE(p_.wait_ui()) << p_.err;
  }
  // resolume_refresh, waiting up to a minute for the answer (the test
  // client's own call gives up after 10 s of silence).
  json::Value refresh() {
    const int fd = test::connect_tcp(p_.ui_port);
    const std::string req = "POST /invoke/resolume_refresh?t=" + p_.token + " HTTP/1.1\r\n" + p_.host() +
                            "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string raw;
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t head = raw.find("\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw.substr(0, 200);
    if (head == std::string::npos) return json::Value();
    auto v = json::parse(raw.substr(head + 4));
    return v ? *v : json::Value();
  }
  static std::string error_of(const json::Value& got) {
    const json::Value* status = got.get("status");
    const json::Value* e = status ? status->get("error") : nullptr;
    return e && e->is_string() ? e->as_string() : json::to_text(got);
  }

  TempDir dir_;
  test::ResolumeFolder folder_;
  test::Program p_;
};

TEST_F(ResolumeAnswers, OversizeBodiesAreRefusedWithoutBeingKept) {
  ScriptedAnswer endless;  // no length: the body goes on for 500 MB
  endless.body = std::string(1 << 16, ' ');
  endless.repeat = 8000;
  endless.declared = -2;
  ScriptedHttp peer(endless);
  start(peer.port());
  const std::uint64_t before_kb = proc_status(p_.pid, "VmHWM");
  const std::string over = "body over " + std::to_string(resolume::kMaxCompositionBytes) + " bytes";
  EXPECT_EQ(error_of(refresh()), over);
  EXPECT_EQ(error_of(refresh()), over);
  // At most one capped body is held at a time, and nothing of it is parsed.
  const std::uint64_t grown_kb = proc_status(p_.pid, "VmHWM") - before_kb;
  EXPECT_LT(grown_kb * 1024, 4 * resolume::kMaxCompositionBytes) << grown_kb << " kB";
}

TEST_F(ResolumeAnswers, ACutBodyIsNoComposition) {
  ScriptedAnswer cut;
  cut.body = json::to_text(test::resolume_composition(test::FakeComposition{}));
  cut.cut_after = cut.body.size() / 2;
  ScriptedHttp peer(cut);
  start(peer.port());
  const json::Value got = refresh();
  EXPECT_EQ(error_of(got), "127.0.0.1:" + std::to_string(peer.port()) +
                               " closed the connection before the answer was whole");
  ASSERT_TRUE(got.get("comp"));
  EXPECT_TRUE(got.get("comp")->is_null());
}

// Redirects are not followed; the error says it is one, and where to.
TEST_F(ResolumeAnswers, ARedirectSaysWhereTo) {
  ScriptedAnswer moved;
  moved.head = "HTTP/1.1 301 Moved Permanently\r\nLocation: http://10.0.0.7:8080/api/v1/composition\r\n";
  ScriptedHttp peer(moved);
  start(peer.port());
  struct Case {
    std::string head;
    std::string error;
  };
  const Case cases[] = {
      {moved.head, "redirect (HTTP 301) to http://10.0.0.7:8080/api/v1/composition"},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Type: application/json\r\n",
       "redirect (HTTP 307) to /elsewhere"},
      {"HTTP/1.1 302 Found\r\n", "redirect (HTTP 302) without a Location"},
      {"HTTP/1.1 303 See Other\r\nLocation: http://h/" + std::string(300, 'a') + "\r\n",
       "redirect (HTTP 303) to http://h/" + std::string(191, 'a') + "..."},
  };
  for (const Case& c : cases) {
    ScriptedAnswer a;
    a.head = c.head;
    a.body = "{}";
    peer.set_answer(std::move(a));
    EXPECT_EQ(error_of(refresh()), c.error) << c.head;
  }
}

// Compositions crafted to cost far more than their size are refused with the
// bound they pass, at a peak no higher than a real composition of the cap's
// size would reach, and the composition read before stays the one in use.
TEST_F(ResolumeAnswers, ACraftedCompositionIsRefusedAndTheLastOneKept) {
  ScriptedAnswer good;
  good.body = json::to_text(test::resolume_composition(test::FakeComposition{}));
  ScriptedHttp peer(good);
  start(peer.port());
  const json::Value first = refresh();
  ASSERT_TRUE(first.get("status") && first.get("status")->get("ok")->as_bool()) << error_of(first);
  const std::string kept = json::to_text(*first.get("comp"));

  const std::string clips = R"({"layers":[{"clips":[)";
  const std::string over_params = "composition over " + std::to_string(resolume::kMaxCompositionParams) + " parameters";
  // The value past the bound is a clip: the root, the layer list, the layer and its clip list come first.
  const std::size_t past_values = clips.size() + 3 * (resolume::kMaxCompositionValues - 4) + 1;
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"0.9 MB of empty clips", repeated(clips, "{}", 300'000, "]}]}"), over_params},
      {"the cap's worth of empty clips", repeated(clips, "{}", (resolume::kMaxCompositionBytes - 64) / 3, "]}]}"),
       "JSON: more than " + std::to_string(resolume::kMaxCompositionValues) + " values at line 1 column " +
           std::to_string(past_values)},
      {"layers that are not objects", repeated(R"({"layers":[)", "0", 400'000, "]}"), over_params},
      {"a long layer name", R"({"layers":[{"name":")" + std::string(8'000'000, 'x') + R"(","clips":[{},{},{}]}]})",
       "composition parameter texts over " + std::to_string(resolume::kMaxCompositionTextBytes) + " bytes"},
  };
  const std::uint64_t before_kb = proc_status(p_.pid, "VmHWM");
  for (const Case& c : cases) {
    ASSERT_LT(c.body.size(), resolume::kMaxCompositionBytes) << c.what;
    ScriptedAnswer crafted;
    crafted.body = c.body;
    peer.set_answer(std::move(crafted));
    const json::Value got = refresh();
    EXPECT_EQ(error_of(got), c.error) << c.what;
    ASSERT_TRUE(got.get("comp")) << c.what;
    EXPECT_EQ(json::to_text(*got.get("comp")), kept) << c.what;
  }
  const std::uint64_t grown_kb = proc_status(p_.pid, "VmHWM") - before_kb;
  std::printf("crafted compositions: peak growth %.1f x the cap\n",
              static_cast<double>(grown_kb * 1024) / static_cast<double>(resolume::kMaxCompositionBytes));
  EXPECT_LT(grown_kb * 1024, 10 * resolume::kMaxCompositionBytes) << grown_kb << " kB";
}

// A dripping answer ends at the deadline; refreshes made meanwhile share the
// one read under way instead of each starting another.
TEST_F(ResolumeAnswers, ADrippingAnswerEndsAtTheDeadline) {
  ScriptedAnswer drip;
  drip.body = "{";
  drip.repeat = 1'000'000;
  drip.piece = 1;
  drip.pause = 200ms;
  ScriptedHttp peer(drip);
  start(peer.port());
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::future<json::Value>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(std::async(std::launch::async, [this] { return refresh(); }));
  const std::string want = "no whole answer from 127.0.0.1:" + std::to_string(peer.port()) + " within 10 s";
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(error_of(c.get()), want);
  }
  // Ten overlapping reads would take ten deadlines one after the other.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 35s);
  EXPECT_LE(peer.requests(), 3);
}

// A large valid composition is read at a cost of a small multiple of its size.
TEST_F(ResolumeAnswers, ALargeCompositionCostsASmallMultipleOfItsSize) {
  test::FakeComposition c;
  c.layers = 60;
  c.clips = 100;
  c.columns = 100;
  c.effect_layers = 60;
  ScriptedAnswer big;
  big.body = json::to_text(test::resolume_composition(c));
  ASSERT_LT(big.body.size(), resolume::kMaxCompositionBytes);
  ScriptedHttp peer(big);
  start(peer.port());
  const std::uint64_t before_kb = proc_status(p_.pid, "VmHWM");
  const json::Value got = refresh();
  ASSERT_TRUE(got.get("status") && got.get("status")->get("ok")->as_bool()) << error_of(got);
  EXPECT_EQ(got.get("status")->get("layers")->as_uint(), 60u);
  const double ratio = static_cast<double>((proc_status(p_.pid, "VmHWM") - before_kb) * 1024) /
                       static_cast<double>(big.body.size());
  std::printf("composition %zu bytes, peak growth %.1f x\n", big.body.size(), ratio);
  EXPECT_LT(ratio, 15.0);
}

}  // namespace
}  // namespace tavrik
