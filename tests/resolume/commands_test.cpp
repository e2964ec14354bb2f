// The Resolume and MIDI commands over the page server of the running program,
// against the fake Resolume.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "app/program.h"
#include "event_stream.h"
#include "host/udp_socket.h"
#include "json/json.h"
#include "peers/fake_resolume.h"
#include "support/json.h"
#include "support/ports.h"
#include "support/resolume_folder.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using test::parse_json;

// Starts the real program without a window for each test, with its Resolume folder pointing at a
// fake web server inside the test process, and drives it through HTTP calls, pushed events and
// page sockets. Answers are mostly compared as JSON text or by their member names, so an added or
// renamed member fails a test. Most tests use the fixture's blocking call. The last one needs many
// calls open at once, so it sends on separate connections and reads the answers later.
std::string text(const json::Value& v) { return json::to_text(v); }

// The names come out in the object's own iteration order, and the tests compare the whole list, so
// expected lists must be complete and in that order.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, m] : v.as_object()) out.push_back(k);
  return out;
}

// A fresh program, folder and fake server serve each test, so a fault or composition set in one
// test cannot reach the next.
class ResolumeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 7123 is where Resolume listens and 7124 is where it would send. The preferences test
    // expects both numbers back.
    folder_.osc("<Input Enabled='1' Port='7123'/><Output enabled='0' targetPort='7124'/>");
    folder_.server("<ServerController enabled='1' port='" + std::to_string(fake_.port()) + "'/>");
    folder_.active_preset("Live");
    folder_.midi("<inputDevices><device name='Tavrik Out'/></inputDevices>");
    // The key packs the MIDI message: 0x90 (note on, first channel) in the low byte and note 60 in
    // the next, 144 + 15360 = 15504. The MIDI learn test sends this same note and counts on one
    // match.
    folder_.preset("MIDI", "Live.xml",
                   test::shortcut_block("/composition/layers/1/clips/1/connect", "ParamEvent", 0x90 + 256 * 60, "",
                                        "Pads"));
    // Chosen before the start because the program learns the port from its environment, and kept
    // because the learn test sends to it.
    udp_port_ = test::free_udp_port();
    p_.start_headless(dir_.path(), {{"TAVRIK_RESOLUME_DIR", folder_.root().string()},
                                    {"TAVRIK_TEST_MIDI_UDP", std::to_string(udp_port_)},
                                    {"JACK_NO_START_SERVER", "1"}});
    // A fatal failure in SetUp makes the framework skip the test body, so no test calls a program
    // that is not up.
    ASSERT_TRUE(p_.wait_ui()) << p_.err;
  }

  // A wrong status is recorded but does not stop the test, and the body is parsed either way:
  // refusals carry JSON too, as a plain string.
  json::Value call(const std::string& cmd, const std::string& body = "{}", int status = 200) {
    const test::HttpResponse r = p_.post(cmd, body);
    EXPECT_EQ(r.status, status) << cmd << " " << r.body;
    return parse_json(r.body);
  }

  // Members are destroyed in reverse order, so the program goes first, while its folder and the
  // fake server still exist. The fake also has to be constructed before SetUp asks for its port.
  test::FakeResolume fake_;
  TempDir dir_;
  test::ResolumeFolder folder_;
  std::uint16_t udp_port_ = 0;
  test::Program p_;
};

TEST_F(ResolumeCommands, BeforeAnyProbe) {
  // The null means not asked yet, as opposed to a failed read, and it shows that starting up and
  // asking for the composition do not fetch one.
  EXPECT_EQ(text(call("resolume_comp")), R"({"comp":null,"status":{"ok":null}})");
  EXPECT_EQ(text(call("resolume_params", R"({"node":"/composition"})")), "[]");
  // With no composition to compare against, layer 9 raises no warning, and the parameter type
  // comes from the address alone.
  const json::Value r = call("recognize_osc", R"({"address":"/composition/layers/9/clear"})");
  EXPECT_TRUE(r.get("ok")->as_bool());
  EXPECT_EQ(r.get("warn")->as_string(), "");
  EXPECT_EQ(r.get("param")->get("ptype")->as_string(), "event");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"args", "have", "kind", "name", "ok", "param", "upArgs", "warn"}));
}

TEST_F(ResolumeCommands, RefreshCompRecognizeAndParams) {
  const json::Value got = call("resolume_refresh");
  ASSERT_TRUE(got.get("status")->get("ok")->as_bool()) << text(got);
  const json::Value& comp = *got.get("comp");
  EXPECT_EQ(keys(comp), (std::vector<std::string>{"columns", "effects", "groups", "layers", "nParams", "name", "tempo",
                                                  "tempoRange"}));
  EXPECT_EQ(comp.get("layers")->as_array().size(), 2u);
  EXPECT_EQ(comp.get("layers")->as_array()[0].get("name")->as_string(), "Layer 1");
  // Compared as text, so the bounds must also be written as decimals, not as 20 and 500.
  EXPECT_EQ(text(*comp.get("tempoRange")), "[20.0,500.0]");
  // Asking again returns what the refresh stored.
  EXPECT_EQ(text(*call("resolume_comp").get("comp")), text(comp));

  // Now that two layers are known, layer 3 is warned about.
  const json::Value no_layer = call("recognize_osc", R"({"address":"/composition/layers/3/video/opacity"})");
  EXPECT_EQ(no_layer.get("warn")->as_string(), "noLayer");
  const json::Value fx = call("recognize_osc", R"({"address":"/composition/layers/1/video/effects/glow/bypassed"})");
  EXPECT_EQ(fx.get("warn")->as_string(), "noEffect");
  // The warning comes with the effect names that do exist on that layer.
  EXPECT_EQ(text(*fx.get("have")), R"(["blur","blur2"])");
  // Addresses match whatever their case, and the answer gives the composition's own spelling.
  const json::Value opacity = call("recognize_osc", R"({"address":"/Composition/Layers/1/Video/Opacity"})");
  EXPECT_EQ(opacity.get("param")->get("address")->as_string(), "/composition/layers/1/video/opacity");
  EXPECT_TRUE(opacity.get("param")->get("exact")->as_bool());
  EXPECT_TRUE(opacity.get("param")->get("id")->is_integer());

  const json::Value listed = call("resolume_params", R"({"node":"/composition/layers/1"})");
  std::vector<std::string> addresses;
  for (const json::Value& e : listed.as_array()) addresses.push_back(e.get("param")->get("address")->as_string());
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "/composition/layers/1/clear"), addresses.end());
  // A layer's list leaves out the parameters of its clips.
  for (const std::string& a : addresses) EXPECT_EQ(a.find("/clips/"), std::string::npos) << a;

  // A failed refresh keeps the composition read before.
  fake_.set_fault(test::FakeFault::Status503);
  const json::Value failed = call("resolume_refresh");
  EXPECT_EQ(failed.get("status")->get("error")->as_string(), "HTTP 503");
  EXPECT_EQ(text(*failed.get("comp")), text(comp));
  // The failure is stored as well: later readers get the old composition together with the new
  // error.
  EXPECT_EQ(text(*call("resolume_comp").get("status")), text(*failed.get("status")));
}

TEST_F(ResolumeCommands, ParamsAreCappedAt400) {
  json::Object video;
  // Starting the names at 1000 keeps them all four digits long, so text order equals number order
  // and the cut at 400 falls exactly after p1399.
  for (int i = 0; i < 1000; ++i)
    video.set("p" + std::to_string(1000 + i), json::Object{{"id", i + 1}, {"valuetype", "ParamRange"}, {"value", 0.5}});
  fake_.set_composition(json::Object{{"layers", json::Array{json::Object{{"video", std::move(video)}}}}});
  ASSERT_TRUE(call("resolume_refresh").get("status")->get("ok")->as_bool());
  const json::Value listed = call("resolume_params", R"({"node":"/composition/layers/1/video"})");
  ASSERT_EQ(listed.as_array().size(), 400u);
  EXPECT_EQ(listed.as_array().front().get("param")->get("address")->as_string(), "/composition/layers/1/video/p1000");
  EXPECT_EQ(listed.as_array().back().get("param")->get("address")->as_string(), "/composition/layers/1/video/p1399");
}

TEST_F(ResolumeCommands, PrefsReachAndPorts) {
  const json::Value prefs = call("resolume_prefs");
  EXPECT_EQ(keys(prefs), (std::vector<std::string>{"app", "known", "oscIn", "oscOut", "sendTo", "version", "web"}));
  // The program sends to the port Resolume listens on, so this is the Input port from SetUp. The
  // disabled Output still reports its port, with "on" false.
  EXPECT_EQ(text(*prefs.get("sendTo")), R"({"host":"127.0.0.1","port":7123})");
  EXPECT_EQ(text(*prefs.get("oscOut")), R"({"host":"127.0.0.1","on":false,"port":7124})");
  EXPECT_EQ(prefs.get("known")->as_uint(), 1u);

  const json::Value reach = call("midi_reach");
  EXPECT_EQ(keys(reach), (std::vector<std::string>{"app", "heard", "inputs", "mapped", "midiOut", "port"}));
  EXPECT_EQ(reach.get("port")->as_string(), "");  // no output port is open here
  EXPECT_EQ(text(*reach.get("heard")), "false");
  EXPECT_EQ(text(*reach.get("mapped")), "{}");
  EXPECT_EQ(text(*reach.get("inputs")), R"(["Tavrik Out"])");
  EXPECT_EQ(reach.get("app")->as_string(), "Resolume Arena");
  EXPECT_TRUE(call("midi_ports").is_array());
}

TEST_F(ResolumeCommands, ArgumentErrors) {
  // The body is itself a JSON string, hence the outer quotes. The message names both the missing
  // key and the command.
  EXPECT_EQ(text(call("recognize_osc", "{}", 400)),
            R"("invalid args `address` for command `recognize_osc`: command recognize_osc missing required key address")");
  // These rows cover a number where text is needed, text where a boolean is needed, and a missing
  // key.
  EXPECT_TRUE(call("resolume_params", R"({"node":7})", 400).is_string());
  EXPECT_TRUE(call("resolume_watch", R"({"on":"yes"})", 400).is_string());
  EXPECT_TRUE(call("midi_learn", "{}", 400).is_string());
}

TEST_F(ResolumeCommands, WatchPushesTheStatus) {
  // Opened before the watch is switched on, so the first status cannot be pushed unseen.
  test::EventStream events(p_.ui_port, p_.token);
  EXPECT_TRUE(call("resolume_watch", R"({"on":true})").is_null());
  const std::optional<std::string> first = events.next("resolume");
  ASSERT_TRUE(first);
  EXPECT_TRUE(parse_json(*first).get("ok")->as_bool()) << *first;
  fake_.stop();
  // The next poll finds no server.
  std::optional<std::string> failed;
  // Good statuses pushed before the stop may still be queued, so they are skipped. Running out of
  // events also ends the loop, and the assertion below then fails.
  while ((failed = events.next("resolume")) && parse_json(*failed).get("ok")->as_bool()) {
  }
  ASSERT_TRUE(failed);
  // The settings file still says the server is enabled, so an unreachable server is not reported
  // as switched off.
  EXPECT_FALSE(parse_json(*failed).get("webOff")->as_bool());
  call("resolume_watch", R"({"on":false})");
}

TEST_F(ResolumeCommands, MidiLearnOverTheTestInput) {
  test::EventStream events(p_.ui_port, p_.token);
  const json::Value armed = call("midi_learn", R"({"on":true})");
  EXPECT_EQ(armed.get("ports")->as_array().back().as_string(), "UDP Test");
  // The preset's shortcut belongs to "Pads", and no input of that name is open.
  EXPECT_EQ(text(*armed.get("missing")), R"(["Pads"])");
  auto sender = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
  // The length is given because the text holds a zero byte: five characters of "@Pads", the zero
  // and three MIDI bytes make 9. Without it the string would end after the name.
  const std::string note = std::string("@Pads\0\x90\x3c\x64", 9);
  std::optional<std::string> learned;
  // A UDP datagram may be lost, so the note is sent again on each round until the event arrives.
  for (int i = 0; i < 300 && !learned; ++i) {  // 30 s at least
    sender->send_to_loopback(udp_port_, note);
    learned = events.next("midi-learned", 100ms);
  }
  ASSERT_TRUE(learned);
  const json::Value v = parse_json(*learned);
  EXPECT_EQ(v.get("port")->as_string(), "Pads");
  EXPECT_EQ(v.get("mapped")->as_uint(), 1u);
  EXPECT_EQ(v.get("preset")->as_string(), "Live");
  EXPECT_EQ(text(call("midi_learn", R"({"on":false})")), R"({"on":false})");
}

// A call on a connection of its own: sent at once, its answer read later.
class SentCall {
 public:
  // The server closes the connection after answering, as the request asks, so the end of the
  // stream marks the end of the answer and no length has to be parsed.
  SentCall(test::Program& p, const std::string& cmd, const std::string& body) : fd_(test::connect_tcp(p.ui_port)) {
    const std::string req = "POST /invoke/" + cmd + "?t=" + p.token + " HTTP/1.1\r\n" + p.host() +
                            "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body;
    EXPECT_EQ(::write(fd_, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  }
  ~SentCall() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice. This is also why the
  // calls are kept behind unique pointers in a vector.
  SentCall(const SentCall&) = delete;
  SentCall& operator=(const SentCall&) = delete;
  // Looks without waiting or consuming anything. A connection that was closed or broke counts as
  // answered too.
  bool answered() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // The whole answer, "" when none came within `limit`.
  std::string answer(std::chrono::milliseconds limit) {
    // One deadline covers the whole answer, so slow pieces cannot extend it. When it passes, the
    // part already read is dropped.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string raw;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      // The closed connection ends the answer. A read error ends it the same way, with whatever
      // has arrived.
      if (n <= 0) return raw;
      raw.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

// How many of `want` answers a page reads within `limit`; events are skipped.
int answers_read(test::WebSocket& ws, int want, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int n = 0;
  while (n < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Once the time is used up, the wait is still 1 ms, so a read is never given a zero or
    // negative wait and waiting frames can be picked up.
    const auto f = ws.read(std::max(left, 1ms));
    if (!f) break;
    // Answers repeat the id of their request, and pushed events have none.
    if (parse_json(f->payload).get("id")) ++n;
  }
  return n;
}

// One HTTP client's 40 refreshes and 20 pages' 8 each all wait on a Resolume
// that holds its answer: another client's calls, inline or on a worker, over
// HTTP or from a page, are answered while every one of those still waits.
TEST_F(ResolumeCommands, CallsWaitingOnResolumeKeepNoOtherClientWaiting) {
  // Must come before the first refresh, or some would be answered at once and nothing would pile
  // up.
  fake_.set_fault(test::FakeFault::Held);
  const std::vector<std::string> origin{p_.host(), "Origin: http://127.0.0.1:" + std::to_string(p_.ui_port)};
  std::vector<std::unique_ptr<SentCall>> held_calls;
  for (int i = 0; i < 40; ++i) held_calls.push_back(std::make_unique<SentCall>(p_, "resolume_refresh", "{}"));
  std::vector<std::unique_ptr<test::WebSocket>> pages;
  for (int i = 0; i < 20; ++i) {
    pages.push_back(std::make_unique<test::WebSocket>());
    ASSERT_EQ(pages.back()->open(p_.ui_port, "/ws?t=" + p_.token, origin), 101);
    for (int id = 1; id <= 8; ++id)
      pages.back()->send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"resolume_refresh","args":{}})");
  }
  // Waits up to 30 s (600 x 50 ms) until a request has reached the fake, so the calls below really
  // run against a held answer. One request is enough, since refreshes may share a read.
  for (int i = 0; i < 600 && fake_.composition_requests() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(fake_.composition_requests(), 1);

  // All the other client's calls are sent before any answer is read, so they are pending together.
  SentCall state(p_, "get_state", "{}");
  SentCall doc(p_, "get_doc", R"({"hash":"0123456789abcdef"})");
  SentCall comp(p_, "resolume_comp", "{}");
  test::WebSocket other;
  ASSERT_EQ(other.open(p_.ui_port, "/ws?t=" + p_.token, origin), 101);
  other.send_text(R"({"id":1,"cmd":"get_doc","args":{"hash":"0123456789abcdef"}})");
  EXPECT_NE(state.answer(60s).find("200 OK"), std::string::npos);
  // Any status will do here, because only being answered matters, not whether the document exists.
  EXPECT_NE(doc.answer(60s).find("HTTP/1.1"), std::string::npos);
  EXPECT_NE(comp.answer(60s).find("200 OK"), std::string::npos);
  EXPECT_EQ(answers_read(other, 1, 60s), 1);

  // Counted after the other client has its answers. A held call that had already finished would
  // mean those answers came without the load the test is about.
  int held_answered = 0;
  for (const auto& c : held_calls) held_answered += c->answered() ? 1 : 0;
  for (const auto& ws : pages) held_answered += answers_read(*ws, 1, 1ms);
  EXPECT_EQ(held_answered, 0) << "answered before the other client's calls";

  // Once released, every waiting call must still finish with a good status: 40 over HTTP and 20 x
  // 8 = 160 over the pages. None may be dropped for having waited.
  fake_.set_fault(test::FakeFault::None);
  for (const auto& c : held_calls) {
    const std::string got = c->answer(60s);
    EXPECT_NE(got.find("\"ok\":true"), std::string::npos) << got;
  }
  for (const auto& ws : pages) EXPECT_EQ(answers_read(*ws, 8, 60s), 8);
}

}  // namespace
}  // namespace tavrik
