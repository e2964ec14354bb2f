// Bursts of calls from pages that read nothing, as the user meets them: the
// whole program, headless, with a 10-minute song opened and analysed (its
// get_song answer, with the song's pads and their presses, is about 1.4 MB).
//  - burst N: a page with a small receive buffer sends N get_song of the song
//    in one write and reads nothing (one call: N is 1, for comparison);
//  - 20 unread: twenty such pages send get_state back to back;
//  - 8 x 4 MiB: such a page sends eight messages at the size cap at once.
// Meanwhile another page calls get_state every 50 ms and reads its answers.
// Each case runs in a program of its own (on one data directory, which keeps
// the analysis) for a window of seconds, and prints the program's peak memory
// (VmHWM), its most threads and the other page's slowest call.
//
//   tavrik_bench_page_burst [PROGRAM [WINDOW_SECONDS]]   (default: this build's program, 30)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "synth_wav.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrik::test::Program;
using tavrik::test::WebSocket;

struct Figures {
  double peak_mib = 0, idle_mib = 0;
  long idle_threads = 0, most_threads = 0;
  double slowest_ms = 0;
  int calls = 0;
};

std::string calls(const std::string& cmd, const std::string& args, int count) {
  std::vector<std::string> texts;
  for (int id = 1; id <= count; ++id)
    texts.push_back("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
  return tavrik::test::text_frames(texts);
}

// `count` messages at the size cap, each a save_song whose document is an
// array of zeros: the shape that costs the JSON reader most.
std::string largest_calls(int count) {
  constexpr std::size_t kCapBytes = std::size_t{4} << 20;
  std::vector<std::string> texts;
  for (int id = 1; id <= count; ++id) {
    std::string t = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"save_song\",\"args\":{\"doc\":[0";
    const std::string end = "]}}";
    while (t.size() + 2 + end.size() <= kCapBytes) t += ",0";
    texts.push_back(t + end);
  }
  return tavrik::test::text_frames(texts);
}

class Bench {
 public:
  Bench(std::string program, fs::path root, std::chrono::seconds window)
      : program_(std::move(program)), root_(std::move(root)), window_(window) {}

  // Makes the song and has it analysed once; its hash.
  bool prepare() {
    const fs::path song = root_ / "ten-minutes.wav";
    tavrik::test::write_file(song, tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, 600.0)));
    Program p;
    if (!start(p)) return false;
    const auto opened = p.post("open_files", "{\"paths\":[\"" + song.string() + "\"]}");
    const auto at = opened.body.find("\"hash\":\"");
    if (opened.status != 200 || at == std::string::npos) return false;
    hash_ = opened.body.substr(at + 8, opened.body.find('"', at + 8) - at - 8);
    return ready(p);
  }

  // `askers` pages each offer `burst` and read nothing.
  bool run(const char* name, int askers, const std::string& burst) {
    Program p;
    if (!start(p) || !ready(p)) return false;
    std::this_thread::sleep_for(1s);  // start-up's and the analysis's threads settle
    Figures f;
    f.idle_mib = tavrik::test::proc_status(p.pid, "VmRSS") / 1024.0;
    f.idle_threads = tavrik::test::proc_status(p.pid, "Threads");
    WebSocket other;
    if (open(p, other) != 101) return false;
    std::vector<std::unique_ptr<WebSocket>> pages;
    for (int i = 0; i < askers; ++i) {
      pages.push_back(std::make_unique<WebSocket>());
      if (open(p, *pages.back(), 4096) != 101) return false;
    }
    const auto end = Clock::now() + window_;
    std::atomic<bool> over{false};
    std::atomic<long> most{f.idle_threads};
    std::thread sampler([&] {
      while (!over) {
        most = std::max(most.load(), tavrik::test::proc_status(p.pid, "Threads"));
        std::this_thread::sleep_for(10ms);
      }
    });
    std::vector<std::thread> writers;
    for (auto& page : pages) writers.emplace_back([&, ws = page.get()] { ws->offer(burst, end); });
    bool ok = true;
    for (int id = 1; ok && Clock::now() < end; ++id) {
      const auto t0 = Clock::now();
      other.send_text("{\"id\":" + std::to_string(id) + ",\"cmd\":\"get_state\"}");
      const std::string want = "{\"id\":" + std::to_string(id) + ",";
      for (;;) {
        auto r = other.read(300s);
        if (!r) {
          ok = false;
          break;
        }
        if (r->payload.rfind(want, 0) == 0) break;
      }
      f.slowest_ms = std::max(f.slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++f.calls;
      std::this_thread::sleep_for(50ms);
    }
    for (std::thread& t : writers) t.join();
    over = true;
    sampler.join();
    f.most_threads = most;
    f.peak_mib = tavrik::test::proc_status(p.pid, "VmHWM") / 1024.0;
    const bool alive = ::kill(p.pid, 0) == 0 && p.post("app_info", "").status == 200;
    p.kill_now();
    std::printf("%-14s peak %7.1f MiB (idle %6.1f), threads %5ld (idle %3ld), other page's slowest call %8.1f ms of %d%s\n",
                name, f.peak_mib, f.idle_mib, f.most_threads, f.idle_threads, f.slowest_ms, f.calls,
                ok && alive ? "" : "; the program did not answer");
    std::fflush(stdout);
    return ok && alive;
  }

  const std::string& hash() const { return hash_; }

 private:
  bool start(Program& p) {
    p.program = program_;
    p.start_headless(root_ / "data");
    return p.wait_ui();
  }
  bool ready(Program& p) {
    const auto end = Clock::now() + 10min;
    while (Clock::now() < end) {
      if (p.post("get_song", "{\"hash\":\"" + hash_ + "\"}").body.find("\"state\":\"ready\"") != std::string::npos)
        return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  static int open(Program& p, WebSocket& ws, int receive_buffer = 0) {
    return ws.open(p.ui_port, "/ws?t=" + p.token,
                   {p.host(), "Origin: http://127.0.0.1:" + std::to_string(p.ui_port)}, receive_buffer);
  }

  std::string program_;
  fs::path root_;
  std::chrono::seconds window_;
  std::string hash_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAVRIK_BIN;
  const std::chrono::seconds window(argc > 2 ? std::atoi(argv[2]) : 30);
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-burst-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  std::printf("program %s, %lld s a case\n", program.c_str(), static_cast<long long>(window.count()));
  Bench b(program, root, window);
  int status = 0;
  if (!b.prepare()) {
    std::fprintf(stderr, "the song was not analysed\n");
    status = 1;
  } else {
    const std::string song = "{\"hash\":\"" + b.hash() + "\"}";
    if (!b.run("one call", 1, calls("get_song", song, 1))) status = 1;  // what the bursts compare with
    if (!b.run("burst 300", 1, calls("get_song", song, 300))) status = 1;
    if (!b.run("burst 1000", 1, calls("get_song", song, 1000))) status = 1;
    if (!b.run("20 unread", 20, calls("get_state", "{}", 200'000))) status = 1;
    if (!b.run("8 x 4 MiB", 1, largest_calls(8))) status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
