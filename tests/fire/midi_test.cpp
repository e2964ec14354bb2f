#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "fire/midi_out.h"
#include "fire/output.h"
#include "support/temp_dir.h"
#include "peers.h"

namespace tavrik {
namespace {

using Bytes = std::vector<unsigned char>;

// The note the tests press to learn that a connection carries notes (channel
// 16, note 127, which no case uses); an input counts it apart.
constexpr const char* kProbeKey = "n:16:127";

// A MIDI input port on the test's JACK server that keeps what it receives,
// but for the probe note, which it counts, and the all-notes-off of a port
// that closes.
class JackInput {
 public:
  // The server may still be starting: tried for 30 s at least.
  explicit JackInput(const std::string& port) {
    for (int i = 0; i < 300 && !in_; ++i) {
      try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "tavrik-test-in");
        std::string err;
        in->setErrorCallback(&note_error, &err);
        in->openVirtualPort(port);
        if (err.empty()) {
          in->setCallback(&received, this);
          in_ = std::move(in);
          break;
        }
      } catch (const RtMidiError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~JackInput() { in_.reset(); }  // no callback after the members below are gone
  JackInput(const JackInput&) = delete;
  JackInput& operator=(const JackInput&) = delete;
  bool ok() const { return in_ != nullptr; }
  int probes() const { return probes_.load(); }

  // What arrived once `count` messages are in, or `ms` is up (a starved JACK
  // cycle can take seconds).
  std::vector<Bytes> wait(std::size_t count, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (got_.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(mutex_);
    return got_;
  }

 private:
  static void note_error(RtMidiError::Type, const std::string& text, void* user) {
    *static_cast<std::string*>(user) = text;
  }
  static void received(double, Bytes* msg, void* user) {
    auto* self = static_cast<JackInput*>(user);
    const Bytes& m = *msg;
    if (m.size() == 3 && m[0] == 0x9F && m[1] == 127) {
      ++self->probes_;
      return;
    }
    if (m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 123) return;
    std::lock_guard<std::mutex> g(self->mutex_);
    self->got_.push_back(m);
  }
  std::unique_ptr<RtMidiIn> in_;
  std::atomic<int> probes_{0};
  std::mutex mutex_;
  std::vector<Bytes> got_;
};

class MidiOut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_name = "tavrik-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // Raised above the test's own work (where the system lets it): a starved
    // server answers a client's request later than the client waits, and the
    // port or the connection asked for is not there.
    jackd = new test::Child({"nice", "-n", "-15", "jackd", "-n", server_name, "--no-realtime", "-d", "dummy"});
  }
  static void TearDownTestSuite() {
    fire::close_midi_out();
    delete jackd;
    jackd = nullptr;
  }
  void SetUp() override {
    if (!jackd->started() || jackd->exited()) GTEST_SKIP() << "jackd could not start";
  }

  // The full name of a port whose name ends with `suffix` (looked for 30 s at
  // least: a busy server lists a new port late).
  static std::string port_named(const std::string& suffix) {
    for (int i = 0; i < 600; ++i) {
      for (const std::string& p : fire::midi_out_ports())
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // The status after opening `port` (`on`). A server starved by a busy
  // machine now and then fails a client's opening: the status then lists no
  // port (every test has one) or says that no MIDI system can be reached, and
  // the test opens again, as a user would, for 30 s at least.
  static json::Value open_with(EngineState& e, bool on, const std::string& port) {
    Settings s;
    s.midiOut = on;
    s.midiPort = port;
    json::Value st;
    for (int i = 0; i < 300; ++i) {
      fire::open_midi_out(e, s);
      st = e.midi_status.copy();
      const bool unreached = st.get("error")->as_string().rfind("no MIDI system", 0) == 0;
      if (!unreached && !st.get("ports")->as_array().empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return st;
  }

  // Opens `port` and presses the probe note until `in` hears it: a starved
  // server can make the connection late, or not at all (RtMidi does not look),
  // so the port is opened again every second, for 30 s at least.
  static json::Value open_heard(EngineState& e, const std::string& port, JackInput& in) {
    json::Value st;
    const int before = in.probes();
    for (int i = 0; i < 300; ++i) {
      if (i % 10 == 0) st = open_with(e, true, port);
      send_midi_note(kProbeKey, true, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (in.probes() > before) break;
    }
    return st;
  }

  static inline std::string server_name;
  static inline test::Child* jackd = nullptr;
  TempDir dir;
  EngineState engine{dir.path(), Settings{}};
};

TEST_F(MidiOut, NotesByKeyReachAJackInput) {
  JackInput in("notes-a");
  ASSERT_TRUE(in.ok());
  std::string port = port_named(":notes-a");
  ASSERT_FALSE(port.empty());
  json::Value st = open_heard(engine, port, in);
  ASSERT_GT(in.probes(), 0) << "no note reached the input";
  EXPECT_EQ(st.get("name")->as_string(), port);
  EXPECT_EQ(st.get("error")->as_string(), "");
  EXPECT_TRUE(st.get("on")->as_bool());

  send_midi_note("n:10:36", true, 0);
  send_midi_note("n:10:36", false, 100);
  send_midi_note("n:1:60:x", true, 127);
  for (const char* bad : {"n:0:60", "n:17:60", "n:1:128", "x:1:60", "n:1"}) send_midi_note(bad, true, 100);
  send_midi_note("n:+2:+5", true, 64);
  std::vector<Bytes> got = in.wait(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  got = in.wait(5, 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (Bytes{0x99, 0x24, 0x01}));
  EXPECT_EQ(got[1], (Bytes{0x89, 0x24, 0x00}));
  EXPECT_EQ(got[2], (Bytes{0x90, 60, 127}));
  EXPECT_EQ(got[3], (Bytes{0x91, 5, 64}));
}

TEST_F(MidiOut, StatusForEachSetting) {
  JackInput in("notes-b");
  ASSERT_TRUE(in.ok());
  std::string port = port_named(":notes-b");
  ASSERT_FALSE(port.empty());
  struct Case {
    bool on;
    std::string port;
    std::string name;
    std::string error;
  } cases[] = {
      {false, port, "", ""},
      {true, "   ", "", "virtual"},
      {true, " " + port, "", "no MIDI port \" " + port + "\""},
      {true, port, port, ""},
  };
  for (const Case& c : cases) {
    json::Value st = open_with(engine, c.on, c.port);
    EXPECT_EQ(st.get("on")->as_bool(), c.on) << c.port;
    EXPECT_EQ(st.get("name")->as_string(), c.name) << c.port;
    EXPECT_EQ(st.get("error")->as_string(), c.error) << c.port;
    const json::Array& ports = st.get("ports")->as_array();
    EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const json::Value& v) { return v.as_string() == port; }));
  }
  // Turned off, or with no port, notes go nowhere.
  open_with(engine, false, port);
  send_midi_note("n:1:60", true, 100);
  open_with(engine, true, "  ");
  send_midi_note("n:1:61", true, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  for (const Bytes& m : in.wait(100, 0)) EXPECT_NE(m[0] & 0xF0, 0x90) << "a note went out";
}

TEST_F(MidiOut, ReopeningLeavesOnlyTheNewPortOpen) {
  JackInput a("notes-c"), b("notes-d");
  ASSERT_TRUE(a.ok() && b.ok());
  std::string pa = port_named(":notes-c"), pb = port_named(":notes-d");
  ASSERT_FALSE(pa.empty() || pb.empty());
  open_heard(engine, pa, a);
  open_heard(engine, pb, b);
  ASSERT_GT(b.probes(), 0) << "no note reached the input";
  send_midi_note("n:3:40", true, 90);
  std::vector<Bytes> got = b.wait(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (Bytes{0x92, 40, 90}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The old port gets its all-notes-off at close, however late a busy server
  // passes them on, and no note.
  for (const Bytes& m : a.wait(100, 0)) EXPECT_NE(m[0] & 0xF0, 0x90) << "a note went to the old port";
}

}  // namespace
}  // namespace tavrik
