/*
 * One thread repeats a fixed pass, so LinkLoop's own fields need no lock. Datagrams update the
 * shared clock and link status; the age of the clock's last update decides whether the link counts
 * as up, and a difference between the announced and the loaded state version starts a fetch. The
 * fetch runs on a short-lived thread that gets copies of what it needs and answers over a channel,
 * which a later pass drains and installs.
 */
#include "link/tc_link.h"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/slots.h"
#include "engine/song_library.h"
#include "host/threads.h"
#include "host/udp_socket.h"
#include "link/link_socket.h"
#include "link/show_clock.h"

namespace tavrik {
namespace {

constexpr std::size_t kReceiveBuffer = 65536;
constexpr double kWelcomeRefreshAfter = 1.0;
// Stored as svLoaded when the link comes up, so that it differs from the announced version and
// decide_fetch starts a fetch.
constexpr std::uint64_t kForceFetch = std::numeric_limits<std::uint64_t>::max();
// A datagram's arrival stamp further than this from the wall clock now is not
// believed: the wall clock was set meanwhile (no datagram waits that long).
constexpr double kStampBelievedS = 1.0;

}  // namespace

LinkLoop::LinkLoop(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello)
    : LinkLoop(std::move(engine), std::move(socket), std::move(hello), make_channel<StateFetchResult>()) {}

// Takes both channel ends as one pair from the public constructor. Setting last_hello_ ten seconds
// back makes the first pass send a hello at once.
LinkLoop::LinkLoop(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello,
                   std::pair<Sender<StateFetchResult>, Receiver<StateFetchResult>> results)
    : engine_(std::move(engine)),
      socket_(std::move(socket)),
      hello_(std::move(hello)),
      buffer_(kReceiveBuffer),
      last_hello_(engine_->engine_time() - 10.0),
      results_tx_(std::move(results.first)),
      results_rx_(std::move(results.second)) {
  // Without the kernel's stamps, a datagram's time is the time it is read.
  socket_->set_arrival_stamps();
}

void LinkLoop::run(const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) pass();
}

void LinkLoop::pass() {
  const double now = engine_->engine_time();
  if (now - last_hello_ >= kHelloInterval) {
    socket_->send_to_loopback(link_port(), hello_);
    last_hello_ = now;
  }

  UdpPeer from;
  std::int64_t arrived_real_ns = 0;
  const long n = socket_->receive_stamped(buffer_.data(), buffer_.size(), &from, &arrived_real_ns);
  // A negative count skips only the datagram: the steps below must still run in silence, or a lost
  // link would go unnoticed.
  if (n >= 0)
    handle_datagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), from, arrival_s(arrived_real_ns));

  // Results come first because they clear fetch_in_flight_, which lets this same pass start the
  // next fetch.
  take_fetch_results();
  decide_fetch(apply_linked_rule());
}

// The stamp is wall-clock time, which has another origin than engine time, so only the wait is
// carried over: read at engine time 12.50, a datagram stamped 0.03 s ago arrived at 12.47. A
// negative wait falls back to the reading time.
double LinkLoop::arrival_s(std::int64_t arrived_real_ns) const {
  const double now_s = engine_->engine_time();
  if (arrived_real_ns <= 0) return now_s;
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  const std::int64_t real_ns = static_cast<std::int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec;
  const double waited_s = static_cast<double>(real_ns - arrived_real_ns) / 1e9;
  if (!(waited_s >= 0.0) || waited_s > kStampBelievedS) return now_s;
  return now_s - waited_s;
}

void LinkLoop::handle_datagram(std::string_view bytes, const UdpPeer& from, double arrived_s) {
  // Only Tollix itself: loopback, from the link port.
  if (!from.is_loopback() || from.port() != link_port()) return;
  LinkDatagram d = parse_link_datagram(bytes);
  if (const auto* w = std::get_if<WelcomeDatagram>(&d)) {
    on_welcome(*w);
  } else if (auto* c = std::get_if<ClkDatagram>(&d)) {
    on_clk(std::move(*c), arrived_s);
  }
}

void LinkLoop::on_welcome(const WelcomeDatagram& w) {
  engine_->link.with([&](LinkStatus& s) {
    s.http = w.http;
    s.tcVer = w.ver;
    if (w.sv) s.sv = *w.sv;
  });
  // Keeps the link up without "clk", leaving a clock updated lately alone.
  const double now = engine_->engine_time();
  // The threshold lies below kLinkedFor, so a welcome can renew a clock 1.2 s old before the link
  // lapses at 2 s.
  engine_->clock.with([&](Clock& c) {
    if (now - c.updated_s > kWelcomeRefreshAfter) c.updated_s = now;
  });
}

void LinkLoop::on_clk(ClkDatagram d, double arrived_s) {
  bool changed = false;
  bool same_folder = true;
  engine_->clock.with([&](Clock& c) {
    const bool was_running = c.running;
    const double old_fps = c.fps;
    // Compared first, since the call below moves d.folder away.
    same_folder = d.folder == c.folder;
    playhead_follower(c, arrived_s, d.pos, d.fps, d.run, std::move(d.folder), std::move(d.src), d.ms, d.age);
    changed = c.running != was_running || std::abs(c.fps - old_fps) > 1e-9;
  });
  if (d.sv) engine_->link.with([&](LinkStatus& s) { s.sv = *d.sv; });
  // Done after the clock callback has ended, from flags it set. A moved position alone marks no
  // change.
  if (!same_folder) rebuild_schedule(*engine_);
  if (changed) engine_->mark_changed();
}

void LinkLoop::take_fetch_results() {
  while (std::optional<StateFetchResult> r = results_rx_.try_recv()) {
    if (auto* error = std::get_if<std::string>(&r->outcome)) {
      std::fprintf(stderr, "[Tavrik] Tollix /state: %s\n", error->c_str());
      // svLoaded stays as it was, so the versions still differ and decide_fetch tries again once
      // the delay is over.
      next_fetch_ = engine_->engine_time() + kFetchRetryDelay;
      fetch_in_flight_ = false;
      continue;
    }
    install_state(std::get<TcState>(std::move(r->outcome)), r->sv);
  }
}

// `sv` is the version the fetch was started for. If 8 was announced while 7 was being fetched,
// svLoaded becomes 7 and a further fetch follows.
void LinkLoop::install_state(TcState state, std::uint64_t sv) {
  const std::map<std::string, std::string> known = engine_->audio_map.copy();
  std::vector<TcTrack> jobs;
  std::set<std::string> listed;
  for (const TcMusic& m : state.music) {
    // Queues each audio key once, leaving out music without audio and keys already in audio_map.
    if (!m.audio || known.count(*m.audio) || !listed.insert(*m.audio).second) continue;
    jobs.push_back(TcTrack{*m.audio, m.name, m.mime});
  }
  engine_->tc.set(std::move(state));
  engine_->link.with([&](LinkStatus& s) { s.svLoaded = sv; });
  for (TcTrack& job : jobs) queue_analysis_job(*engine_, std::move(job));
  rebuild_schedule(*engine_);
  engine_->mark_changed();
  fetch_in_flight_ = false;
}

bool LinkLoop::apply_linked_rule() {
  const double updated = engine_->clock.with([](const Clock& c) { return c.updated_s; });
  const bool linked = engine_->engine_time() - updated < kLinkedFor;
  engine_->link.with([&](LinkStatus& s) {
    s.linked = linked;
    // Must run before was_linked_ is updated: it catches the moment of linking and forces a fetch
    // even if the version equals the one loaded earlier.
    if (linked && !was_linked_) s.svLoaded = kForceFetch;
  });
  if (linked == was_linked_) return linked;
  engine_->mark_changed();
  was_linked_ = linked;
  if (linked) {
    push_pads_to_tc(*engine_);
  } else {
    // Without samples nothing else here would stop the clock.
    engine_->clock.with([](Clock& c) { c.running = false; });
    rebuild_schedule(*engine_);
  }
  return linked;
}

// Needs a port, which only a welcome supplies, and allows one fetch at a time.
void LinkLoop::decide_fetch(bool linked) {
  const LinkStatus s = engine_->link.copy();
  if (!linked || s.http == 0 || s.sv == s.svLoaded || fetch_in_flight_) return;
  if (engine_->engine_time() < next_fetch_) return;
  Sender<StateFetchResult> tx = results_tx_;
  const std::uint16_t http = s.http;
  const std::uint64_t sv = s.sv;
  // When no thread can be started, a later pass tries again.
  fetch_in_flight_ =
      host::start_thread("tavrik-state", host::kDefaultStack, [http, sv, tx] { http_get_worker(http, sv, tx); }) ==
      std::nullopt;
}

void link_thread_entry(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello) {
  LinkLoop loop(std::move(engine), std::move(socket), std::move(hello));
  const std::atomic<bool> never{false};
  loop.run(never);
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

bool start_link_thread(std::shared_ptr<EngineState> engine, std::shared_ptr<UdpSocket> socket, std::string hello) {
  link_socket_slot().set(socket);
  return host::start_long_lived("tavrik-link", [engine = std::move(engine), socket, hello = std::move(hello)]() mutable {
    link_thread_entry(std::move(engine), std::move(socket), std::move(hello));
  });
}

}  // namespace tavrik
