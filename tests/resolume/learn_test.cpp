#include "resolume/learn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "host/udp_socket.h"
#include "recording_app.h"
#include "support/json.h"
#include "support/ports.h"
#include "support/resolume_folder.h"

namespace tavrik::resolume {
namespace {

using namespace std::chrono_literals;
using test::shortcut_block;

constexpr std::uint64_t kNote60Ch1 = 0x90 + 256 * 60;
constexpr std::uint64_t kCc7Ch1 = 0xB0 + 256 * 7;
constexpr std::uint64_t kCc8Ch1 = 0xB0 + 256 * 8;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

class Learning : public ::testing::Test {
 protected:
  void SetUp() override {
    udp_port_ = test::free_udp_port();
    ::setenv("TAVRIK_TEST_MIDI_UDP", std::to_string(udp_port_).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    folder_.active_preset("Live");
    folder_.preset("MIDI", "Live.xml",
                   shortcut_block("/composition/layers/1/clips/2/connect", "ParamEvent", kNote60Ch1, "", "Pads") +
                       "<Shortcut paramNodeName='ParamEvent' behaviour='4' inputDeviceName='UDP Test'>"
                       "<ShortcutPath name='InputPath' path='/composition/layers/1/clear'/>"
                       "<RawInputMessage key='" + std::to_string(kCc7Ch1) + "'/></Shortcut>" +
                       shortcut_block("/application/ui/zoom", "ParamRange", kCc7Ch1, "", "Knobs") +
                       shortcut_block("/application/ui/zoom", "ParamRange", kCc8Ch1, "", "Knobs"));
    sender_ = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
  }
  void TearDown() override {
    start_midi_learn(nullptr, false);
    ::unsetenv("TAVRIK_TEST_MIDI_UDP");
  }

  // Sends `datagram` to the test input until `event` arrived `count` times
  // (for 30 s at least); the input binds on its own thread, so early
  // datagrams may go unheard.
  bool send_until(const std::string& datagram, std::string_view event, std::size_t count = 1) {
    for (int i = 0; i < 600; ++i) {
      sender_->send_to_loopback(udp_port_, datagram);
      if (events_->wait(event, count, 50ms)) return true;
    }
    return false;
  }

  std::uint16_t udp_port_ = 0;
  test::ResolumeFolder folder_;
  std::shared_ptr<UdpSocket> sender_;
  std::shared_ptr<test::EventLog> events_ = [] {
    test::shared_learn_log()->clear();
    return test::shared_learn_log();
  }();
};

TEST_F(Learning, ArmingAnswer) {
  const json::Value a = start_midi_learn(events_, true);
  EXPECT_TRUE(a.get("on")->as_bool());
  EXPECT_EQ(a.get("preset")->as_string(), "Live");
  EXPECT_EQ(a.get("app")->as_string(), "Resolume Arena");
  EXPECT_EQ(a.get("mapped")->as_uint(), 4u);
  EXPECT_TRUE(a.get("error")->is_null());
  const json::Array& ports = a.get("ports")->as_array();
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.back().as_string(), "UDP Test");
  // Pads and Knobs have no open port; "UDP Test" is heard.
  EXPECT_EQ(json::to_text(*a.get("missing")), R"(["Pads","Knobs"])");
  EXPECT_EQ(json::to_text(start_midi_learn(events_, false)), R"({"on":false})");
}

TEST_F(Learning, DatagramsOfTheTestInput) {
  start_midi_learn(events_, true);
  // Without the zero byte after the name the datagram is ignored.
  for (int i = 0; i < 5; ++i) sender_->send_to_loopback(udp_port_, "@Pads" + bytes({0x90, 0x3C, 0x64}));
  ASSERT_TRUE(send_until("@Pads" + bytes({0, 0x90, 0x3C, 0x64}), "midi-learned"));
  const json::Value got = test::parse_json(events_->of("midi-learned").at(0));
  EXPECT_EQ(got.get("port")->as_string(), "Pads");
  EXPECT_EQ(got.get("kind")->as_string(), "note");
  EXPECT_EQ(got.get("num")->as_uint(), 60u);
  EXPECT_EQ(got.get("ch")->as_uint(), 1u);
  EXPECT_EQ(got.get("name")->as_string(), "Pads · Note 60 (C4)");
  EXPECT_EQ(json::to_text(*got.get("msgs")),
            R"([{"address":"/composition/layers/1/clips/2/connect","args":[{"type":"int","value":1}],"choices":0,)"
            R"("kind":"clip","upArgs":[{"type":"int","value":0}]}])");

  // Arming again at once: the new generation's input takes the port over.
  start_midi_learn(events_, true);
  start_midi_learn(events_, true);
  ASSERT_TRUE(send_until(bytes({0xB0, 0x07, 0x40}), "midi-learned", 2));
  const json::Value udp = test::parse_json(events_->of("midi-learned").at(1));
  EXPECT_EQ(udp.get("port")->as_string(), "UDP Test");
  EXPECT_EQ(udp.get("mode")->as_string(), "trigger");
  EXPECT_TRUE(events_->of("midi-learn-skip").empty());
}

TEST_F(Learning, UnusableControlsAreSkippedOnce) {
  start_midi_learn(events_, true);
  const std::uint64_t g = learn_generation();
  const std::uint8_t cc7[] = {0xB0, 7, 1}, cc8[] = {0xB0, 8, 1}, cc9[] = {0xB0, 9, 1};
  for (int i = 0; i < 3; ++i) on_learned_message("Knobs", cc7, g);
  on_learned_message("Knobs", cc8, g);
  on_learned_message("Knobs", cc9, g);
  EXPECT_EQ(events_->of("midi-learn-skip"),
            (std::vector<std::string>{R"({"name":"Knobs · CC 7","ui":true})", R"({"name":"Knobs · CC 8","ui":true})",
                                      R"({"name":"Knobs · CC 9","ui":false})"}));
  // Ignored messages and stale generations do nothing.
  const std::uint8_t off[] = {0x80, 60, 0}, zero[] = {0x90, 60, 0};
  on_learned_message("Pads", off, g);
  on_learned_message("Pads", zero, g);
  const std::uint8_t note[] = {0x90, 60, 100};
  on_learned_message("Pads", note, g - 1);
  EXPECT_TRUE(events_->of("midi-learned").empty());
  // Arming again clears the memory of the last skipped control.
  start_midi_learn(events_, true);
  on_learned_message("Knobs", cc9, learn_generation());
  EXPECT_EQ(events_->of("midi-learn-skip").size(), 4u);
}

TEST_F(Learning, TwoControlsAtOnceLearnOne) {
  for (int round = 0; round < 20; ++round) {
    events_->clear();
    start_midi_learn(events_, true);
    const std::uint64_t g = learn_generation();
    const std::uint8_t note[] = {0x90, 60, 100};
    const std::uint8_t cc[] = {0xB0, 7, 100};
    std::thread a([&] { on_learned_message("Pads", note, g); });
    std::thread b([&] { on_learned_message("UDP Test", cc, g); });
    a.join();
    b.join();
    EXPECT_EQ(events_->of("midi-learned").size(), 1u);
  }
}

// A control of an older arming that was already past its first check when
// learning was armed again must not take the new arming. A round only counts
// where the old control was still being handled when the new arming came: on
// a busy machine it may finish first, and then its learning is rightly its own.
TEST_F(Learning, LateControlOfAnOlderArmingLeavesTheNewOneArmed) {
  // A large preset makes the old control's read take a while.
  std::string filler;
  while (filler.size() < (3u << 20))
    filler += shortcut_block("/composition/layers/9/clips/9/connect", "ParamEvent", kNote60Ch1, "", "Elsewhere");
  const std::string live = shortcut_block("/composition/layers/1/clips/2/connect", "ParamEvent", kNote60Ch1, "", "Pads");
  const std::uint8_t note[] = {0x90, 60, 100};
  int counted = 0;
  for (int round = 0; round < 30 && counted < 3; ++round) {
    events_->clear();
    start_midi_learn(events_, true);
    const std::uint64_t old = learn_generation();
    folder_.preset("MIDI", "Live.xml", filler + live + std::string(round, ' '));  // read afresh
    std::atomic<bool> going{false};
    std::atomic<bool> done{false};
    std::thread late([&] {
      going = true;
      on_learned_message("Pads", note, old);
      done = true;
    });
    while (!going) std::this_thread::yield();
    std::this_thread::sleep_for(3ms);  // past its first check, well before its read ends
    const bool learned_before = !events_->of("midi-learned").empty();
    // Taken before arming again: the arming reads the preset too, and by its
    // end the old control has had time to finish.
    const bool still_handling = !done;
    start_midi_learn(events_, true);
    const std::uint64_t now = learn_generation();
    late.join();
    if (learned_before || !still_handling) continue;
    ++counted;
    EXPECT_TRUE(events_->of("midi-learned").empty()) << events_->of("midi-learned").at(0);
    // Still armed: the new arming's own time-out ends it.
    end_learning_on_timeout(now);
    EXPECT_EQ(events_->of("midi-learned"), (std::vector<std::string>{R"({"timeout":true})"}));
  }
  EXPECT_GT(counted, 0) << "the old control always finished before the new arming";
}

TEST_F(Learning, StaleTimeOutDoesNothing) {
  start_midi_learn(events_, true);
  const std::uint64_t first = learn_generation();
  start_midi_learn(events_, true);
  const std::uint64_t second = learn_generation();
  end_learning_on_timeout(first);
  EXPECT_TRUE(events_->of("midi-learned").empty());
  end_learning_on_timeout(second);
  EXPECT_EQ(events_->of("midi-learned"), (std::vector<std::string>{R"({"timeout":true})"}));
  end_learning_on_timeout(second);  // already ended
  EXPECT_EQ(events_->of("midi-learned").size(), 1u);
}

}  // namespace
}  // namespace tavrik::resolume
