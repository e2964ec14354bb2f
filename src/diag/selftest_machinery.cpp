// Items on the engine's machinery: show clock, file write, timer and MIDI.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "diag/selftest.h"
#include "engine/engine_state.h"
#include "fire/firing.h"
#include "host/file_write.h"
#include "host/paths.h"
#include "host/threads.h"
#include "link/show_clock.h"

namespace tavrik::diag {
namespace {

template <class... A>
std::string format(const char* f, A... a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// Hands the follower one reading: `now` in seconds, `pos` in frames at 30 per second.
void clock_update(Clock& c, double now, double pos) {
  playhead_follower(c, now, pos, 30.0, true, std::nullopt, "clock", std::nullopt, 0.0);
}

}  // namespace

// Feeds the follower half a second of steady playback with some late readings, then one real jump,
// and compares the position it predicts with the exact one after each part.
ItemOutcome show_clock_item() {
  Clock c;
  c.fps = 30.0;
  c.running = false;
  clock_update(c, 0.0, 100.0);
  for (int i = 1; i <= 50; ++i) {
    double t = 0.01 * i;
    // Each seventh reading is stamped 20 ms late while its position stays that of the true time,
    // an error of 0.6 frames. The stamps even step back after it: 0.09 s for i = 7, then 0.08 s
    // for i = 8.
    clock_update(c, i % 7 == 0 ? t + 0.02 : t, 100.0 + 30.0 * t);
  }
  // The last reading was at 0.5 s, so the follower must run on by itself for 0.1 s: 100 + 30 * 0.6
  // = 118 frames.
  double e1 = std::abs(clock_position(c, 0.6) - 118.0);
  // Steady playback would be at 118.3 frames here, so 400 can only be a jump. Ten milliseconds
  // later the position should be 400 + 30 * 0.01 = 400.3.
  clock_update(c, 0.61, 400.0);
  double e2 = std::abs(clock_position(c, 0.62) - 400.3);
  // Exactly one jump is allowed, so a late reading that was taken for a jump fails the item even
  // when both positions are right. Dividing by 30 turns frames into seconds: 0.01 frames is about
  // 0.33 ms.
  if (e1 < 0.01 && e2 < 0.01 && c.jumps == 1) return {true, format("error %.2f ms, jump followed", e1 / 30.0 * 1000.0)};
  return {false, format("error %.3f frames, after jump %.3f, jumps %llu", e1, e2,
                        static_cast<unsigned long long>(c.jumps))};
}

namespace {

// Writes the same file twice, because the second write has to replace a file that already exists.
// Nothing here creates the directory; that is left to write_file_atomic.
ItemOutcome write_twice_and_read_back(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "x.json";
  for (const char* text : {"one", "two"})
    if (auto err = write_file_atomic(file, text)) return {false, *err};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {false, std::string("cannot read ") + file.string()};
  std::stringstream ss;
  ss << in.rdbuf();
  if (ss.str() == "two") return {true, dir.string()};
  return {false, "read back " + debug_quoted(ss.str())};
}

}  // namespace

ItemOutcome file_write_item() {
  // The process id keeps two self-tests running at once out of each other's directory, which
  // matters because the whole directory is deleted below.
  const std::filesystem::path dir = host::temp_dir() / ("tavrik-selftest-" + std::to_string(getpid()));
  ItemOutcome out = write_twice_and_read_back(dir);
  std::error_code ec;
  // With an error code passed in, a failed removal is not thrown and does not change the item's
  // outcome.
  std::filesystem::remove_all(dir, ec);  // on every path: nothing is left behind
  return out;
}

ItemOutcome timer_item() {
  double worst = 0.0, sum = 0.0;
  bool fifo = false;
  // On a thread of its own, so nothing started later inherits the raised priority.
  const std::optional<std::string> err = host::run_thread_and_wait("tavrik-timer", host::kDefaultStack, [&] {
    raise_fire_priority();
    int policy = 0;
    sched_param sp{};
    // The policy is read back from the system because the raise may be refused. The answer only
    // changes the wording of the line, not whether the item passes.
    fifo = pthread_getschedparam(pthread_self(), &policy, &sp) == 0 && policy == SCHED_FIFO;
    for (int i = 0; i < 100; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // What remains after taking off the 2 ms asked for is how late the thread woke up.
      double over = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - 0.002;
      if (over > worst) worst = over;
      sum += over;
    }
  });
  if (err) return {false, *err};
  std::string detail =
      format("2 ms sleep: +%.2f ms average, +%.2f ms worst (the last ms before a press is waited out exactly)",
             sum / 100.0 * 1000.0, worst * 1000.0);
  detail += fifo ? ", SCHED_FIFO" : ", normal priority (real-time refused)";
  // Only the worst of the 100 sleeps is judged: a single one that takes 52 ms or more fails the
  // item, however good the average is.
  return {worst < 0.05, detail};
}

std::string midi_detail(const std::vector<std::string>& ports) {
  std::string detail = std::to_string(ports.size()) + " output(s): ";
  for (std::size_t i = 0; i < ports.size(); ++i) detail += (i ? ", " : "") + ports[i];
  // The line still says why there is nothing on a machine without MIDI systems.
  if (ports.empty() && access("/dev/snd/seq", F_OK) != 0) detail += "(no ALSA sequencer, no JACK ports)";
  return detail;
}

}  // namespace tavrik::diag
