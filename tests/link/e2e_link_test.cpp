// The whole road of a cue with Tollix: Tollix holds a track, the program
// fetches and analyses it, and while Tollix plays, a pad's presses reach an
// OSC receiver on time and their reports reach Tollix.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "engine/analysis_worker.h"
#include "engine/library_support.h"
#include "engine/schedule.h"
#include "engine/song_library.h"
#include "fire/firing.h"
#include "link/link_support.h"
#include "link/pads_push.h"

namespace tavrik::test {
namespace {

// Stamps every datagram that arrives on a loopback port.
class OscSink {
 public:
  OscSink() : socket_(UdpSocket::bind_ipv4("127.0.0.1", 0).value()) {
    socket_->set_receive_timeout_ms(50);
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        const long n = socket_->receive(buf, sizeof buf, nullptr);
        if (n < 0) continue;
        std::lock_guard<std::mutex> g(mutex_);
        got_.push_back({std::string(buf, static_cast<std::size_t>(n)), std::chrono::steady_clock::now()});
      }
    });
  }
  ~OscSink() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return socket_->local_port(); }
  struct Arrival {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Arrival> arrivals() {
    std::lock_guard<std::mutex> g(mutex_);
    return got_;
  }

 private:
  std::shared_ptr<UdpSocket> socket_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Arrival> got_;
  std::thread thread_;
};

const EngineServices* live_services() {
  static const EngineServices s = [] {
    EngineServices v;
    v.rebuild_schedule = rebuild_schedule_now;
    v.push_pads_to_tc = push_pads_to_tc_now;
    return v;
  }();
  return &s;
}

// On time within what a machine whose every core is busy keeps for a firing
// thread at the normal policy (the benchmark's figures: tens of milliseconds).
constexpr double kOnTimeS = 0.2;

TEST(TollixEndToEnd, PressesOfAPadArriveOnTimeAndAreReportedToTollix) {
  TempDir dir;
  FakeTollix tollix;
  OscSink sink;
  point_link_at(tollix.link_port());
  install_engine_services(live_services());

  Settings settings = default_settings();
  settings.midiOut = false;
  settings.arm = true;
  settings.when = ArmWhen::Rec;
  auto engine = make_engine(dir.path(), settings);
  auto socket = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
  socket->set_receive_timeout_ms(100);
  link_socket_slot().set(socket);
  ASSERT_TRUE(start_analysis_worker(engine));

  const std::vector<std::uint8_t> wav = beat_wav(20.0, 120.0);
  tollix.set_answer("/audio/a1", {200, std::string(wav.begin(), wav.end()), "audio/wav"});
  tollix.set_answer("/state", {200, R"({"fps":30,"project":"E2E","playingFolderId":"f1",
      "rec":{"armed":true,"midi":true},"folders":[{"id":"f1","name":"Main"}],
      "music":[{"id":"m1","folderId":"f1","name":"Beat","audio":"a1","mime":"audio/wav",
                "startFrame":0,"durationFrames":600,"audioOffset":0,"audioDuration":20}]})"});
  tollix.answer_hello(true, "2.4.0", 1);

  std::atomic<bool> stop{false};
  std::thread link([&] {
    LinkLoop l(engine, socket, kHello);
    l.run(stop);
  });
  std::thread fire([&] {
    std::atomic<bool> quit{false}, ack{false};
    FireLoopOptions o;
    o.quit = &quit;
    o.ack = &ack;
    o.stop = &stop;
    raise_fire_priority();  // as the program's firing thread
    fire_loop(*engine, o);
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& a;
    std::thread& b;
    ~Join() {
      stop = true;
      a.join();
      b.join();
      link_socket_slot().set(nullptr);
      install_engine_services(nullptr);
      unsetenv("TAVRIK_TC_PORT");
    }
  } join{stop, link, fire};

  // Fetched from Tollix and analysed.
  std::string id;
  ASSERT_TRUE(wait_until(
      [&] {
        id = engine->audio_map.with([](std::map<std::string, std::string>& m) { return m.count("a1") ? m["a1"] : ""; });
        if (id.empty()) return false;
        return engine->library.with([&](std::map<std::string, SongEntry>& lib) {
          auto it = lib.find(id);
          return it != lib.end() && it->second.analysis != nullptr;
        });
      },
      180s));  // a 20 s track, on a machine that may be running the whole suite
  EXPECT_TRUE(tollix.requests("/pads").size() >= 1u);

  // One pad with presses of its own at fixed song times, pressing the OSC receiver.
  SongDoc doc = engine->library.with([&](std::map<std::string, SongEntry>& lib) { return lib[id].doc; });
  doc.pads = {pad_of(R"({"id":"p1","name":"Hits","enabled":true,"rule":{"source":"manual","added":[0.75,1.25,1.5,2.0,2.25,2.75,3.0,3.5]},
      "targets":[{"id":"t1","kind":"osc","name":"Sink","address":"/e2e","args":[{"type":"int","value":1}],
                  "host":"127.0.0.1","port":)" + std::to_string(sink.port()) + R"(,"key":"n:1:60"}]})")};
  store_song_doc(*engine, doc);
  std::vector<double> due;  // song times of the pad's presses
  ASSERT_TRUE(wait_until([&] {
    due.clear();
    for (const ScheduleEntry& e : engine->current_schedule()->entries)
      if (!e.tempoSync) due.push_back(e.tSong);
    return due.size() == 8;
  })) << "presses in the schedule: " << due.size();

  // Tollix plays from the start of the placement until every press and its
  // release report have come.
  const auto start = tollix.stream_clk(0.0, 30.0, 20ms, std::string("f1"));
  const auto presses_in = [&] {
    std::size_t n = 0;
    for (const auto& a : sink.arrivals()) n += a.bytes.rfind(std::string("/e2e\0", 5), 0) == 0;
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return presses_in() >= due.size() && tollix.arrivals("press").size() >= 2 * due.size(); },
                         30s));
  tollix.stop_clk();

  std::size_t on_time = 0;
  std::vector<double> late_ms;
  for (const auto& a : sink.arrivals()) {
    if (a.bytes.rfind(std::string("/e2e\0", 5), 0) != 0) continue;
    const double t = std::chrono::duration<double>(a.at - start).count();
    double best = 1e9;
    for (double d : due) best = std::abs(t - d) < std::abs(best) ? t - d : best;
    late_ms.push_back(best * 1000.0);
    on_time += std::abs(best) < kOnTimeS;
  }
  EXPECT_EQ(on_time, due.size()) << ::testing::PrintToString(late_ms);
  EXPECT_EQ(late_ms.size(), due.size()) << ::testing::PrintToString(late_ms);

  const auto reports = tollix.arrivals("press");
  std::size_t ons = 0;
  for (const auto& r : reports) {
    auto v = json::parse(r.bytes);
    ASSERT_TRUE(v.ok()) << r.bytes;
    const json::Object& o = v->as_object();
    EXPECT_EQ(r.from_port, socket->local_port());
    EXPECT_EQ(o.find("ch")->as_uint(), 1u) << r.bytes;
    EXPECT_EQ(o.find("n")->as_uint(), 60u) << r.bytes;
    if (o.find("k")->as_string() != "on") continue;
    ++ons;
    const double frame = o.find("pos")->to_f64();
    double best = 1e9;
    for (double d : due) best = std::min(best, std::abs(frame - d * 30.0));
    EXPECT_LT(best, 1.0) << r.bytes;
  }
  EXPECT_EQ(ons, due.size());
  EXPECT_EQ(reports.size(), 2 * due.size()) << "a release report for every press";
}

}  // namespace
}  // namespace tavrik::test
