// Learning from a real MIDI input port: a JACK server with the dummy backend
// and a JACK output port named "Pads" that plays the control.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fire/peers.h"
#include "recording_app.h"
#include "resolume/learn.h"
#include "support/json.h"
#include "support/resolume_folder.h"

namespace tavrik::resolume {
namespace {

using namespace std::chrono_literals;

// Calls `attempt` every 50 ms until it answers true or 30 s pass: on a busy
// machine the JACK server is slow to start, to list a port and to pass a note on.
template <class F>
bool keep_trying(F attempt) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!attempt()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class JackLearning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_name = "tavrik-learn-" + std::to_string(getpid());
    ::setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    // Raised above the test's own work (where the system lets it): a starved
    // server answers a client's request later than the client waits, and the
    // port or the connection asked for is not there.
    jackd = new test::Child({"nice", "-n", "-15", "jackd", "-n", server_name, "--no-realtime", "-d", "dummy"});
  }
  static void TearDownTestSuite() {
    delete jackd;
    jackd = nullptr;
  }
  void SetUp() override {
    if (!jackd->started() || jackd->exited()) GTEST_SKIP() << "jackd could not start";
    ::unsetenv("TAVRIK_TEST_MIDI_UDP");
  }
  void TearDown() override { start_midi_learn(nullptr, false); }

  // A JACK output port of a new client; the server may still be starting.
  // No error callback: with one, RtMidi reports a failed open without throwing.
  static std::unique_ptr<RtMidiOut> open_virtual(const std::string& client, const std::string& port) {
    std::unique_ptr<RtMidiOut> out;
    keep_trying([&] {
      try {
        out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
        out->openVirtualPort(port);
        return true;
      } catch (const RtMidiError&) {
        out.reset();
        return false;
      }
    });
    return out;
  }

  static inline std::string server_name;
  static inline test::Child* jackd = nullptr;
};

TEST_F(JackLearning, ANoteFromAMidiPort) {
  test::ResolumeFolder folder;
  folder.active_preset("Live");
  folder.preset("MIDI", "Live.xml",
                test::shortcut_block("/composition/layers/2/clips/1/connect", "ParamEvent", 0x90 + 256 * 62, "",
                                     "Pads"));
  std::unique_ptr<RtMidiOut> out = open_virtual("Controller", "Pads");
  ASSERT_TRUE(out) << "no JACK server to connect to";
  // An output of the program's own is never listened to.
  std::unique_ptr<RtMidiOut> own = open_virtual("Tavrik Out", "notes");
  ASSERT_TRUE(own);

  const std::shared_ptr<test::EventLog> events = test::shared_learn_log();
  events->clear();
  json::Value armed;
  // The server may take a moment to list a new port.
  keep_trying([&] {
    armed = start_midi_learn(events, true);
    return armed.get("ports")->as_array().size() >= 1;
  });
  std::vector<std::string> ports;
  for (const json::Value& p : armed.get("ports")->as_array()) ports.push_back(p.as_string());
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_NE(ports[0].find("Pads"), std::string::npos) << ports[0];
  EXPECT_EQ(json::to_text(*armed.get("missing")), "[]");

  const std::vector<unsigned char> off{0x80, 62, 0}, note{0x90, 62, 90};
  out->sendMessage(&off);
  keep_trying([&] {
    out->sendMessage(&note);
    return events->wait("midi-learned", 1, 50ms);
  });
  const std::vector<std::string> learned = events->of("midi-learned");
  ASSERT_EQ(learned.size(), 1u);
  const json::Value v = test::parse_json(learned[0]);
  EXPECT_EQ(v.get("port")->as_string(), ports[0]);
  EXPECT_EQ(v.get("device")->as_string(), "Pads");
  EXPECT_EQ(v.get("name")->as_string(), "Pads · Note 62 (D4)");
  EXPECT_EQ(v.get("mapped")->as_uint(), 1u);
}

}  // namespace
}  // namespace tavrik::resolume
