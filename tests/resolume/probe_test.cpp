/*
 * Probes a fake Resolume web server and checks the status that comes back, the copies kept in the
 * engine and the delay until the next poll. The fixture installs the preference reader and writes
 * the fake's port to server.xml, so a probe finds its port the way the engine does. A success
 * replaces the stored composition; a failure replaces only the status. poll_delay_ms then works
 * from the status alone.
 */
#include "resolume/probe.h"

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "engine/services.h"
#include "net/http_client.h"
#include "peers/fake_resolume.h"
#include "resolume/prefs.h"
#include "support/ports.h"
#include "support/resolume_folder.h"
#include "support/temp_dir.h"

namespace tavrik::resolume {
namespace {

using test::FakeComposition;
using test::FakeFault;
using test::FakeResolume;

// Member names in the object's own order; comparing the whole list also catches a member too many.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, m] : v.as_object()) out.push_back(k);
  return out;
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.read_resolume_prefs = &read_resolume_prefs;
    install_engine_services(&services_);
  }
  void TearDown() override { install_engine_services(nullptr); }

  // An engine whose settings name Resolume at 127.0.0.1 and whose server.xml
  // gives `web_port`, enabled or not.
  std::shared_ptr<EngineState> engine_for(std::uint16_t web_port, bool web_on = true) {
    folder_.server("<ServerController enabled='" + std::string(web_on ? "1" : "0") + "' port='" +
                   std::to_string(web_port) + "'/>");
    Settings s = default_settings();
    // The blanks must not disturb the connection, yet the status shows the host as it was entered.
    s.resolume.host = " 127.0.0.1 ";
    s.resolume.restPort = 1;  // never used: the preference files name the port
    return std::make_shared<EngineState>(dir_.path(), s);
  }

  EngineServices services_;
  TempDir dir_;
  test::ResolumeFolder folder_;
};

TEST_F(Probe, SuccessStoresTheModelAndTheStatus) {
  FakeResolume fake;
  FakeComposition c;
  c.layers = 2;
  c.clips = 4;
  // Two clips of layer 1 are connected, but the status lists one as playing for the layer: clip 3,
  // the first.
  c.connected = {{1, 3}, {1, 4}};
  c.empty = {{2, 2}};
  fake.set_composition(test::resolume_composition(c));
  auto engine = engine_for(fake.port());
  const json::Value s = probe_resolume_rest(*engine);
  EXPECT_EQ(keys(s), (std::vector<std::string>{"at", "clips", "host", "known", "layers", "ms", "ok", "playing", "port",
                                               "prefs", "tempo"}));
  EXPECT_EQ(json::to_text(*s.get("playing")),
            R"([{"clip":3,"layer":1,"layerName":"Layer 1","name":"Clip 1.3"}])");
  // Two layers of four clips make eight, less the empty one at layer 2, clip 2.
  EXPECT_EQ(s.get("clips")->as_uint(), 7u);
  EXPECT_EQ(s.get("layers")->as_uint(), 2u);
  EXPECT_EQ(s.get("port")->as_uint(), fake.port());
  EXPECT_EQ(s.get("host")->as_string(), " 127.0.0.1 ");
  EXPECT_EQ(s.get("tempo")->to_f64(), 128.0);
  EXPECT_EQ(json::to_text(*s.get("prefs")->get("web")), R"({"on":true,"port":)" + std::to_string(fake.port()) + "}");
  EXPECT_EQ(json::to_text(engine->resolume_status.copy()), json::to_text(s));
  EXPECT_TRUE(engine->composition.with([](auto& m) { return m && m->layers.size() == 2 && m->nParams > 50; }));
}

TEST_F(Probe, FailuresKeepTheSnapshot) {
  FakeResolume fake;
  auto engine = engine_for(fake.port());
  ASSERT_TRUE(probe_resolume_rest(*engine).get("ok")->as_bool());
  // The parameter count stands for the stored composition: it must be the same after each failed
  // probe below.
  const std::uint64_t params = engine->composition.with([](auto& m) { return m->nParams; });
  struct Case {
    FakeFault fault;
    const char* error_start;
  } cases[] = {
      {FakeFault::Status503, "HTTP 503"},
      {FakeFault::NotJson, "JSON: "},
  };
  for (const Case& c : cases) {
    fake.set_fault(c.fault);
    const json::Value s = probe_resolume_rest(*engine);
    // A failed status has error and webOff in place of the clips, layers, ms, playing and tempo of
    // a success.
    EXPECT_EQ(keys(s), (std::vector<std::string>{"at", "error", "host", "known", "ok", "port", "prefs", "webOff"}));
    EXPECT_FALSE(s.get("ok")->as_bool());
    EXPECT_TRUE(s.get("error")->as_string().starts_with(c.error_start)) << s.get("error")->as_string();
    // The HTTP error is compared in full; for the JSON error only the start is fixed, as more text
    // may follow it.
    if (c.fault == FakeFault::Status503) {
      EXPECT_EQ(s.get("error")->as_string(), "HTTP 503");
    }
    // The preference file says the web server is on, so the failure is not put down to it being
    // switched off.
    EXPECT_FALSE(s.get("webOff")->as_bool());
    EXPECT_EQ(engine->composition.with([](auto& m) { return m->nParams; }), params);
    EXPECT_EQ(json::to_text(engine->resolume_status.copy()), json::to_text(s));
  }
}

TEST_F(Probe, RefusedConnectionTellsWhetherTheWebServerIsOff) {
  // A port on which nothing listens, so that the connection fails whatever the preference file
  // says.
  const std::uint16_t closed = test::free_tcp_port();
  for (bool web_on : {true, false}) {
    auto engine = engine_for(closed, web_on);
    const json::Value s = probe_resolume_rest(*engine);
    EXPECT_FALSE(s.get("ok")->as_bool());
    EXPECT_FALSE(s.get("error")->as_string().empty());
    // Both rounds fail alike; only the enabled flag in server.xml decides this member.
    EXPECT_EQ(s.get("webOff")->as_bool(), !web_on);
    EXPECT_EQ(poll_delay_ms(s), 3000);
  }
}

TEST_F(Probe, BlankHostMeansThisComputer) {
  FakeResolume fake;
  auto engine = engine_for(fake.port());
  // Blanks count as this computer when the port is looked up, but they leave the request without a
  // host: it fails before anything reaches the fake.
  engine->settings.with([](Settings& s) { s.resolume.host = "  "; });
  const json::Value s = probe_resolume_rest(*engine);
  EXPECT_EQ(s.get("port")->as_uint(), fake.port());  // the preference files' port
  EXPECT_FALSE(s.get("ok")->as_bool());
  EXPECT_EQ(s.get("error")->as_string(), "invalid address: no host");
  EXPECT_EQ(fake.composition_requests(), 0);
}

TEST_F(Probe, FakeServesTheProduct) {
  FakeResolume fake;
  const HttpOutcome got = http_get(HttpGetRequest{"127.0.0.1", fake.port(), "/api/v1/product", {}, 700, 4000, 4096});
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(json::parse(got.body).value().get("name")->as_string(), "Arena");
}

// The delay follows the status's figures alone. How quickly a live answer
// comes depends on the machine, so the live probes check what they measure
// (a slow answer is never measured quicker than it took) and the quick
// figure is set, as in the table below.
TEST_F(Probe, PollerDelays) {
  FakeResolume fake;
  auto engine = engine_for(fake.port());
  json::Value quick = probe_resolume_rest(*engine);
  ASSERT_TRUE(quick.get("ok")->as_bool());
  // Makes sure that the zero set below has the same number type as a measured time.
  ASSERT_EQ(quick.get("ms")->kind(), json::Value::Kind::UInt);
  quick.as_object().set("ms", std::uint64_t{0});
  EXPECT_EQ(poll_delay_ms(quick), 1500);  // a quick answer
  fake.set_fault(FakeFault::Slow, 300);  // the answer takes at least 300 ms
  const json::Value slow = probe_resolume_rest(*engine);
  EXPECT_GE(slow.get("ms")->as_uint(), 300u);
  // At least 300 ms lies above the limit of 250 ms, so the poller waits longer.
  EXPECT_EQ(poll_delay_ms(slow), 5000);
  // With the fake gone the probe fails, and a failure gives 3000 whatever time it took.
  fake.stop();
  EXPECT_EQ(poll_delay_ms(probe_resolume_rest(*engine)), 3000);
  // The limit itself still counts as quick: 250 gives 1500 and 251 gives 5000. A time written as a
  // floating-point number is accepted too, and an "ok" that is null or missing counts as a
  // failure.
  struct Case {
    const char* status;
    int want;
  } cases[] = {
      {R"({"ok":true,"ms":250})", 1500}, {R"({"ok":true,"ms":251})", 5000}, {R"({"ok":true,"ms":2.5e2})", 1500},
      {R"({"ok":false})", 3000},         {R"({"ok":null})", 3000},          {R"({})", 3000},
  };
  for (const Case& c : cases) EXPECT_EQ(poll_delay_ms(json::parse(c.status).value()), c.want) << c.status;
}

}  // namespace
}  // namespace tavrik::resolume
