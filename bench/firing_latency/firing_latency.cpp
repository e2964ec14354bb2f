// Firing latency: how close to its due instant each press's OSC datagram
// reaches a loopback receiver. A schedule of presses at irregular spacing
// (mean 20 ms) runs from the preview clock, then from a fake playhead that
// streams "clk" samples to the link thread, first with the machine idle and
// then with every core kept busy by bounded spin loops of the benchmark; the
// busy runs are made twice, with the firing thread at the normal policy (as
// an ordinary user without RealtimeKit gets it) and with real-time priority.
// The "peer process" runs put the playhead in another process, as Tollix is:
// it streams "clk" to the link thread and receives the presses itself, so the
// figure is each press's arrival after the instant the peer's own clock gave it.
//
// Usage: tavrik_bench_firing_latency [--presses N]   (N per run, default 600)
//        (--peer N is that other process, started by the benchmark itself)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/slots.h"
#include "fire/fire_side.h"
#include "fire/firing.h"
#include "host/udp_socket.h"
#include "json/json.h"
#include "link/tc_link.h"

namespace {

using namespace tavrik;
using Clock = std::chrono::steady_clock;

std::int64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
std::int64_t real_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The receiver: stamps every datagram when the kernel queued it (falling back
// to the moment it was read) and keeps press arrivals by index and the delay of
// bare probes that carry their own send stamp.
class Sink {
 public:
  Sink() : sock_(UdpSocket::bind_ipv4("127.0.0.1", 0).value()), fd_(sock_->fd()), port_(sock_->local_port()) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);  // without it: the time of reading
    int buf = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    thread_ = std::thread([this] { run(); });
  }
  ~Sink() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  bool kernel_stamps_used() const { return kernel_used_.load() > 0; }

  void reset(std::size_t presses) {
    std::lock_guard<std::mutex> g(mutex_);
    arrivals_.assign(presses, -1);
    probes_.clear();
  }
  std::vector<std::int64_t> arrivals() {
    std::lock_guard<std::mutex> g(mutex_);
    return arrivals_;
  }
  std::vector<std::int64_t> probes() {
    std::lock_guard<std::mutex> g(mutex_);
    return probes_;
  }

 private:
  void run() {
    const std::int64_t real_minus_mono = real_ns() - mono_ns();
    char buf[2048];
    char control[256];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      iovec iov{buf, sizeof buf};
      msghdr mh{};
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      mh.msg_control = control;
      mh.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_, &mh, 0);
      std::int64_t at = mono_ns();
      if (n <= 0) continue;
      for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          std::int64_t k = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec - real_minus_mono;
          if (k > 0 && k <= at) {
            at = k;
            kernel_used_.fetch_add(1);
          }
        }
      }
      std::lock_guard<std::mutex> g(mutex_);
      if (n == 9 && buf[0] == 'P') {
        std::int64_t sent;
        std::memcpy(&sent, buf + 1, 8);
        probes_.push_back(at - sent);
      } else if (n == 12 && std::memcmp(buf, "/b\0\0,i\0\0", 8) == 0) {
        std::uint32_t be;
        std::memcpy(&be, buf + 8, 4);
        std::uint32_t i = ntohl(be);
        if (i < arrivals_.size() && arrivals_[i] < 0) arrivals_[i] = at;
      }
    }
  }

  std::shared_ptr<UdpSocket> sock_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> kernel_used_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::int64_t> arrivals_;
  std::vector<std::int64_t> probes_;
  std::thread thread_;
};

// Bare loopback probes, one every 20 ms while a run lasts.
class Prober {
 public:
  explicit Prober(std::uint16_t port) : sock_(UdpSocket::bind_ipv4("0.0.0.0", 0).value()), port_(port) {
    thread_ = std::thread([this] {
      while (!stop_) {
        char d[9] = {'P'};
        std::int64_t now = mono_ns();
        std::memcpy(d + 1, &now, 8);
        sock_->send_to_loopback(port_, std::string_view(d, 9));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Prober() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<UdpSocket> sock_;
  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Spin loops on every core, for as long as the object lives.
class Load {
 public:
  Load() {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  std::size_t threads() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A stand-in for Tollix: streams "clk" samples from the link port to the link
// socket, positions from its own CLOCK_MONOTONIC time line.
class FakePlayhead {
 public:
  FakePlayhead() : sock_(UdpSocket::bind_ipv4("127.0.0.1", 0).value()) {}
  std::uint16_t port() const { return sock_->local_port(); }

  void start(std::uint16_t to, double fps, std::int64_t origin_ns) {
    stop_ = false;
    thread_ = std::thread([this, to, fps, origin_ns] {
      while (!stop_) {
        std::int64_t now = mono_ns();
        json::Object o{{"t", "clk"},   {"pos", fps * (now - origin_ns) / 1e9}, {"fps", fps}, {"run", true},
                       {"src", "clock"}, {"ms", now / 1e6}};
        sock_->send_to_loopback(to, json::to_text(json::Value(std::move(o))));
        std::this_thread::sleep_for(std::chrono::microseconds(33333));
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<UdpSocket> sock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Song times of `n` presses from 0.5 s, gaps uniform in 2..38 ms.
std::vector<double> press_times(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> gap(0.002, 0.038);
  std::vector<double> t;
  double at = 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    t.push_back(at);
    at += gap(rng);
  }
  return t;
}

std::shared_ptr<ScheduleSnapshot> schedule_of(const std::vector<double>& times, std::uint16_t port, bool preview,
                                              double fps) {
  auto s = std::make_shared<ScheduleSnapshot>();
  s->preview = preview;
  s->fps = fps;
  for (std::size_t i = 0; i < times.size(); ++i) {
    auto a = std::make_shared<ScheduledPress>();
    a->pad.assign(1, 'B');  // not = "B": GCC 12 warns falsely (-Wrestrict) there
    a->label = std::to_string(i);
    a->holdMs = 0;
    a->press = {OscMessage{"127.0.0.1", "/b", {OscArg{"int", json::Value(static_cast<std::uint64_t>(i))}}, port}};
    s->entries.push_back(ScheduleEntry{"bench", a, times[i] * fps, times[i], false});
  }
  return s;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

void report(const char* name, const std::vector<std::int64_t>& due, const std::vector<std::int64_t>& arrivals,
            const std::vector<std::int64_t>& probes) {
  std::vector<double> d;
  std::size_t missing = 0, late = 0;
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (arrivals[i] < 0) {
      ++missing;
      continue;
    }
    double us = static_cast<double>(arrivals[i] - due[i]) / 1000.0;
    d.push_back(us);
    if (us > 1000.0) ++late;
  }
  std::vector<double> p;
  for (std::int64_t x : probes) p.push_back(static_cast<double>(x) / 1000.0);
  std::printf("%-22s presses %5zu  median %8.1f us  p99 %8.1f us  max %8.1f us  late>1ms %4zu  missing %4zu  |"
              "  bare loopback median %6.1f us  p99 %7.1f us  (%zu probes)\n",
              name, due.size(), percentile(d, 0.5), percentile(d, 0.99), d.empty() ? NAN : *std::max_element(d.begin(), d.end()),
              late, missing, percentile(p, 0.5), percentile(p, 0.99), p.size());
  std::fflush(stdout);
}

// The peer process: prints "ports <link> <sink>", waits for the program's
// hello on its link port, then plays from frame 0 at 30 fps, streaming "clk"
// samples from that port, and prints the figures of the presses that reach
// its sink.
int peer_main(const std::vector<double>& times) {
  const double fps = 30.0;
  Sink sink;
  sink.reset(times.size());
  auto link = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
  link->set_receive_timeout_ms(5000);
  std::printf("ports %u %u\n", link->local_port(), sink.port());
  std::fflush(stdout);
  char buf[2048];
  UdpPeer program;
  if (link->receive(buf, sizeof buf, &program) < 0) return 1;  // the first hello
  std::vector<std::int64_t> due;
  {
    Prober probe(sink.port());
    const std::int64_t origin = mono_ns();
    for (double t : times) due.push_back(origin + static_cast<std::int64_t>(t * 1e9));
    const std::int64_t end = due.back() + 300000000;
    for (std::int64_t at = origin; at < end; at += 33333333) {
      timespec ts{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
      }
      const std::int64_t now = mono_ns();
      json::Object o{{"t", "clk"},     {"pos", fps * static_cast<double>(now - origin) / 1e9}, {"fps", fps},
                     {"run", true},    {"src", "clock"}, {"ms", static_cast<double>(now) / 1e6}};
      const std::string text = json::to_text(json::Value(std::move(o)));
      link->send_to(reinterpret_cast<const sockaddr*>(&program.addr), program.len, text.data(), text.size());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  report("result", due, sink.arrivals(), sink.probes());
  return 0;
}

// The peer process, started from this executable; its output read by lines.
class Peer {
 public:
  explicit Peer(std::size_t presses) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const std::string n = std::to_string(presses);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--peer"), const_cast<char*>(n.c_str()),
                    nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Peer() {
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The next line of its output, empty at its end.
  std::string line() {
    char buf[1024];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

struct Bench {
  std::shared_ptr<EngineState> engine;
  Sink sink;
  FakePlayhead playhead;
  std::shared_ptr<UdpSocket> link_socket;
  std::atomic<bool> stop{false}, fire_stop{false};
  std::thread fire, link;
  std::atomic<RealtimeGrant> grant{RealtimeGrant::None};
  std::atomic<bool> asked{false};  // the firing thread has its grant

  Bench() {
    Settings s;
    s.arm = true;
    s.when = ArmWhen::Play;
    s.liveOsc = true;
    s.latencyMs = 0;
    s.midiOut = false;
    engine = std::make_shared<EngineState>(std::filesystem::temp_directory_path() / "tavrik-bench-firing", s);
    setenv("TAVRIK_TC_PORT", std::to_string(playhead.port()).c_str(), 1);
    link_socket = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
    link_socket->set_receive_timeout_ms(100);
    link_socket_slot().set(link_socket);
    start_fire_side(engine);
    link = std::thread([this] {
      LinkLoop loop(engine, link_socket, R"({"t":"hello"})");
      loop.run(stop);
    });
    start_fire(true);
  }
  ~Bench() {
    stop_fire();
    stop = true;
    link.join();
  }

  // A firing thread with real-time priority when the system grants it, or at the normal policy.
  void start_fire(bool realtime) {
    fire_stop = false;
    asked = false;
    fire = std::thread([this, realtime] {
      grant = realtime ? raise_fire_priority() : RealtimeGrant::None;
      asked = true;
      FireLoopOptions o;
      o.stop = &fire_stop;
      fire_loop(*engine, o);
    });
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop_fire() {
    fire_stop = true;
    fire.join();
  }
  const char* grant_text() const {
    switch (grant.load()) {
      case RealtimeGrant::Fifo: return "SCHED_FIFO";
      case RealtimeGrant::RealtimeKit: return "SCHED_FIFO through RealtimeKit";
      case RealtimeGrant::None: break;
    }
    return "normal policy";
  }

  void run_preview(const char* name, const std::vector<double>& times) {
    sink.reset(times.size());
    engine->publish_schedule(schedule_of(times, sink.port(), true, 1000.0));
    std::vector<std::int64_t> due;
    {
      Prober probe(sink.port());
      // Engine time counts from `started` on the same monotonic clock.
      const double at = engine->engine_time();
      const std::int64_t started =
          std::chrono::duration_cast<std::chrono::nanoseconds>(engine->started.time_since_epoch()).count();
      for (double t : times) due.push_back(started + static_cast<std::int64_t>((at + t) * 1e9));
      engine->preview.set(PreviewState{"bench", 0.0, at, 0.0, true, true, std::nullopt});
      std::this_thread::sleep_for(std::chrono::duration<double>(times.back() + 0.3));
    }
    engine->preview.with([](PreviewState& p) { p.playing = false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    report(name, due, sink.arrivals(), sink.probes());
  }

  // The playhead and the receiver in a peer process.
  void run_peer(const char* name, const std::vector<double>& times) {
    Peer peer(times.size());
    unsigned link_port = 0, sink_port = 0;
    if (std::sscanf(peer.line().c_str(), "ports %u %u", &link_port, &sink_port) != 2) {
      std::printf("%-22s the peer process did not start\n", name);
      return;
    }
    engine->publish_schedule(schedule_of(times, static_cast<std::uint16_t>(sink_port), false, 30.0));
    setenv("TAVRIK_TC_PORT", std::to_string(link_port).c_str(), 1);
    std::string result = peer.line();
    setenv("TAVRIK_TC_PORT", std::to_string(playhead.port()).c_str(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the clock goes stale and firing stops
    const std::string prefix = "result";
    if (result.rfind(prefix, 0) == 0) result = result.substr(prefix.size());
    result.erase(0, result.find_first_not_of(' '));
    std::printf("%-22s %s\n", name, result.c_str());
    std::fflush(stdout);
  }

  void run_playhead(const char* name, const std::vector<double>& times) {
    const double fps = 30.0;
    sink.reset(times.size());
    engine->publish_schedule(schedule_of(times, sink.port(), false, fps));
    std::vector<std::int64_t> due;
    {
      Prober probe(sink.port());
      std::int64_t origin = mono_ns();
      for (double t : times) due.push_back(origin + static_cast<std::int64_t>(t * 1e9));
      playhead.start(link_socket->local_port(), fps, origin);
      std::this_thread::sleep_for(std::chrono::duration<double>(times.back() + 0.3));
      playhead.stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the clock goes stale and firing stops
    report(name, due, sink.arrivals(), sink.probes());
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t presses = 600;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--presses") presses = static_cast<std::size_t>(std::atol(argv[i + 1]));
  if (argc == 3 && std::string(argv[1]) == "--peer")
    return peer_main(press_times(static_cast<std::size_t>(std::atol(argv[2])), 20261215));
  std::vector<double> times = press_times(presses, 20261215);
  std::printf("firing latency: %zu presses per run, mean gap %.1f ms; arrival minus due time at a loopback OSC sink\n",
              presses, (times.back() - times.front()) / static_cast<double>(presses - 1) * 1000.0);
  Bench b;
  const std::string first = b.grant_text();
  std::printf("firing thread: %s\n", first.c_str());
  b.run_preview("idle, preview", times);
  b.run_playhead("idle, playhead", times);
  b.run_peer("idle, peer process", times);
  {
    Load load;
    std::printf("(%zu busy loops started)\n", load.threads());
    b.run_preview(("busy, preview, " + first).c_str(), times);
    b.run_playhead(("busy, playhead, " + first).c_str(), times);
    b.run_peer(("busy, peer process, " + first).c_str(), times);
    b.stop_fire();
    b.start_fire(false);
    b.run_preview("busy, preview, normal policy", times);
    b.run_playhead("busy, playhead, normal policy", times);
  }
  std::printf("real-time priority %d: %s; arrival stamps: %s\n", kFirePriority, first.c_str(),
              b.sink.kernel_stamps_used() ? "kernel receive time" : "time of reading");
  return 0;
}
