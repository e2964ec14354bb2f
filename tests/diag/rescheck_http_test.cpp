// The check's reads of Resolume's web interface against the fake Resolume.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "diag/rescheck_parts.h"
#include "json/json.h"
#include "peers/fake_resolume.h"
#include "resparam/composition.h"
#include "support/scripted_http.h"
#include "support/silent_peer.h"

namespace tavrik::diag {
namespace {

std::uint64_t id_at(const json::Value& doc, const std::string& address) {
  return static_cast<std::uint64_t>(*parse_composition(doc).params.at(address).id);
}

TEST(CheckHttp, ByIdThenTheFallbackForGood) {
  test::FakeResolume fake;
  const json::Value doc = test::resolume_composition(test::FakeComposition{});
  fake.set_composition(doc);
  CheckHttp http;
  http.host = "127.0.0.1";
  http.port = fake.port();
  const std::uint64_t master = id_at(doc, "/composition/master");
  std::optional<json::Value> got = parse_resolume_params(http, master);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get("value")->to_f64(), 1.0);
  EXPECT_TRUE(http.by_id);
  EXPECT_FALSE(parse_resolume_params(http, 7));  // no such id: by id, then in the composition
  EXPECT_FALSE(http.by_id);

  test::ControlFaults f;
  f.by_id_error = true;
  fake.set_control_faults(f);
  const int before = fake.composition_requests();
  got = parse_resolume_params(http, master);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get("valuetype")->as_string(), "ParamRange");
  EXPECT_EQ(fake.composition_requests(), before + 1);
}

// Once reads by id fail, many workers at once share each fetch of the
// composition instead of each fetching (and holding) its own.
TEST(CheckHttp, WorkersShareTheCompositionFetches) {
  test::FakeResolume fake;
  const json::Value doc = test::resolume_composition(test::FakeComposition{});
  fake.set_composition(doc);
  test::ControlFaults f;
  f.by_id_error = true;
  fake.set_control_faults(f);
  fake.set_fault(test::FakeFault::Slow, 400);
  CheckHttp http;
  http.host = "127.0.0.1";
  http.port = fake.port();
  http.by_id = false;
  const std::uint64_t master = id_at(doc, "/composition/master");
  constexpr int kWorkers = 12;
  std::atomic<int> found{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&] {
      if (auto got = parse_resolume_params(http, master); got && got->get("value")) ++found;
    });
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(found.load(), kWorkers);
  // The first fetch, and one more for all who came while it was on its way
  // (a third only for a thread that started very late).
  EXPECT_LE(fake.composition_requests(), 3);
  // A later read is answered by a fetch made after it was asked.
  fake.set_fault(test::FakeFault::None);
  const int before = fake.composition_requests();
  ASSERT_TRUE(parse_resolume_params(http, master));
  EXPECT_EQ(fake.composition_requests(), before + 1);
}

TEST(CheckHttp, ErrorTexts) {
  test::FakeResolume fake;
  CheckHttp http;
  http.host = "127.0.0.1";
  http.port = fake.port();
  fake.set_fault(test::FakeFault::Status500);
  EXPECT_EQ(resolume_http_get(http, "/api/v1/composition").error(), "HTTP 500");
  fake.set_fault(test::FakeFault::NotJson);
  EXPECT_EQ(resolume_http_get(http, "/api/v1/composition").error().rfind("JSON: ", 0), 0u);
  EXPECT_FALSE(composition_url(http));
  fake.set_fault(test::FakeFault::None);
  json::Result<rescheck::SharedParamNodes> index = composition_url(http);
  ASSERT_TRUE(index);
  EXPECT_GT((*index)->size(), 50u);
}

// Compositions that would cost far more than their size: the index of
// parameter nodes is refused at the program's bounds, as the probe's model is.
TEST(CheckHttp, TheCompositionIndexKeepsTheProgramsBounds) {
  // `n` copies of `item` in the list "x" of the composition.
  const auto listed = [](const std::string& item, std::size_t n) {
    std::string out = R"({"x":[)";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]}";
  };
  // Parameter objects 38 deep, each inside the one before: the copy of each
  // holds all those below it.
  std::string chain = "{}";
  for (int level = 0; level < 38; ++level) chain = R"({"id":1,"valuetype":"ParamRange","a":)" + chain + "}";
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"260,000 parameters", listed(R"({"id":1,"valuetype":"ParamRange"})", 260'000),
       "composition over 250000 parameters"},
      {"nested parameters", listed(chain, 1'000), "composition parameter nodes over 1200000 values"},
      // The value past the bound is an element: the root and the list come first.
      {"1.3 million values", listed("0", 1'300'000),
       "JSON: more than 1200000 values at line 1 column " + std::to_string(6 + 2 * (1'200'000 - 2) + 1)},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.body.size(), std::size_t{16} << 20) << c.name;
    test::ScriptedAnswer answer;
    answer.body = c.body;
    test::ScriptedHttp peer(answer);
    CheckHttp http;
    http.host = "127.0.0.1";
    http.port = peer.port();
    http.by_id = false;
    json::Result<rescheck::SharedParamNodes> index = composition_url(http);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error(), c.error) << c.name;
    EXPECT_EQ(resolume_composition_get(http).ok(), c.error.rfind("JSON: ", 0) != 0) << c.name;
  }
}

using test::SilentPeer;

// A Resolume that hangs, or drips its answer, costs a read a few seconds, not
// the shared client's 8 s of silence or 10 s for the whole answer: a button
// takes a dozen reads. The texts say which limit ended the read.
TEST(CheckHttp, StalledReadsEndSoon) {
  {
    SilentPeer silent;
    CheckHttp http;
    http.host = "127.0.0.1";
    http.port = silent.port();
    json::Result<json::Value> got = resolume_http_get(http, "/api/v1/parameter/by-id/1");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("no answer from 127.0.0.1:" + std::to_string(silent.port()) + " for 1.5 s"),
              std::string::npos)
        << got.error();
  }
  {
    test::ScriptedAnswer drip;
    drip.body = " ";
    drip.repeat = 1000;
    drip.piece = 1;
    drip.pause = std::chrono::milliseconds(50);
    test::ScriptedHttp peer(drip);
    CheckHttp http;
    http.host = "127.0.0.1";
    http.port = peer.port();
    json::Result<json::Value> got = resolume_http_get(http, "/api/v1/parameter/by-id/1");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("no whole answer from 127.0.0.1:" + std::to_string(peer.port()) + " within 3 s"),
              std::string::npos)
        << got.error();
  }
}

}  // namespace
}  // namespace tavrik::diag
