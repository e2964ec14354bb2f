// The allocator's settings side by side, measured on the whole program: this
// build against the comparison build of the same source that keeps glibc's own
// sliding thresholds (tavrik_glibc_thresholds). Both programs run at once, and
// take the same work in turn, round by round and in alternating order, so that
// the machine's load meets both alike:
//   - a burst: CLIENTS clients calling get_song and get_state for SECONDS s on
//     an analysed 3-minute song: calls a second, the program's CPU, and its
//     CPU time per call;
//   - preview_audio of a 10-minute song: the median of 5 calls a round;
//   - the largest message the page may send (a 4 MiB array) over the
//     WebSocket: the median time to its answer, 5 a round;
//   - resolume_prefs after one of PRESETS shortcut preset files of 4 MiB
//     changed, so that the catalogue is read again;
//   - resident memory once idle after the analyses, and 2 s after each burst.
// Prints both builds' figures and their ratio.
//
//   tavrik_bench_allocator [ROUNDS [CLIENTS SECONDS PRESETS [PROGRAM COMPARISON]]]
//   (default: 2 rounds, 100 clients, 30 s, 500 presets, this build's two programs)
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "model/song_id.h"
#include "program.h"
#include "support/files.h"
#include "support/resolume_folder.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavrik::json::Value;
using tavrik::test::Program;

constexpr std::size_t kMessageBytes = std::size_t{4} << 20;
constexpr std::size_t kPresetBytes = std::size_t{4} << 20;
constexpr int kCallsEachRound = 5;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// "VmRSS" of the process in MB.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// User and system CPU time of the process, in seconds.
double cpu_s(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string hash_arg(const std::string& id) { return tavrik::json::to_text(Value(tavrik::json::Object{{"hash", id}})); }

std::string song_of(const std::string& wav, const fs::path& path) {
  tavrik::test::write_file(path, wav);
  return tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
}

bool ready(Program& p, const std::string& id) {
  auto v = tavrik::json::parse(p.post("get_song", hash_arg(id)).body);
  const Value* s = v ? v->get("status") : nullptr;
  const Value* state = s ? s->get("state") : nullptr;
  return state && state->is_string() && state->as_string() == "ready";
}

// PRESETS files of 4 MiB of shortcut blocks each, as Resolume writes them.
void write_presets(const fs::path& folder, int count) {
  std::string text = "<ShortcutPreset>";
  for (int i = 0; text.size() < kPresetBytes - 600; ++i)
    text += tavrik::test::shortcut_block("/composition/layers/" + std::to_string(i % 20 + 1) + "/clips/" +
                                             std::to_string(i / 20 % 50 + 1) + "/connect",
                                         "ParamEvent", 144);
  text += "</ShortcutPreset>";
  fs::create_directories(folder / "Shortcuts" / "OSC");
  for (int i = 0; i < count; ++i)
    tavrik::test::write_file(folder / "Shortcuts" / "OSC" / ("p" + std::to_string(i) + ".xml"), text);
}

// One side of the comparison: its program and what was measured of it.
struct Side {
  const char* name = "";
  Program p;
  tavrik::test::WebSocket ws;
  std::vector<double> calls_per_s, cpu_percent, cpu_ms_per_call, preview_s, message_s, scan_s, after_burst_mb;
  double idle_mb = 0;
};

void burst(Side& side, int clients, int seconds, const std::string& song) {
  std::atomic<long> calls{0};
  const double cpu0 = cpu_s(side.p.pid);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      while (Clock::now() < end) {
        side.p.post("get_song", song);
        side.p.post("get_state", "null");
        calls += 2;
      }
    });
  for (std::thread& t : threads) t.join();
  const double wall = seconds_since(t0), cpu = cpu_s(side.p.pid) - cpu0;
  side.calls_per_s.push_back(static_cast<double>(calls.load()) / wall);
  side.cpu_percent.push_back(100.0 * cpu / wall);
  side.cpu_ms_per_call.push_back(1000.0 * cpu / static_cast<double>(calls.load()));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  side.after_burst_mb.push_back(rss_mb(side.p.pid));
}

void previews(Side& side, const std::string& song) {
  for (int i = 0; i < kCallsEachRound; ++i) {
    const auto t0 = Clock::now();
    side.p.post("preview_audio", song);
    side.preview_s.push_back(seconds_since(t0));
  }
}

void messages(Side& side, const std::string& text) {
  for (int i = 0; i < kCallsEachRound; ++i) {
    const auto t0 = Clock::now();
    side.ws.send_text(text);
    while (auto f = side.ws.read(std::chrono::seconds(120)))
      if (f->payload.rfind(R"({"ev":)", 0) != 0) break;  // the answer, not an event
    side.message_s.push_back(seconds_since(t0));
  }
}

void scan(Side& side) {
  const auto t0 = Clock::now();
  side.p.post("resolume_prefs", "{}");
  side.scan_s.push_back(seconds_since(t0));
}

// {"id":1,"cmd":"app_info","args":{"list":[0,0,...]}} of at most 4 MiB.
std::string largest_message() {
  const std::string open = R"({"id":1,"cmd":"app_info","args":{"list":[0)", close = "]}}";
  std::string s = open;
  s.reserve(kMessageBytes);
  while (s.size() + 2 + close.size() <= kMessageBytes) s += ",0";
  return s + close;
}

void row(const char* what, double a, double b, const char* format) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b);
  std::printf("  %-34s%s   %5.2f\n", what, line, b > 0 ? a / b : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
  const int clients = argc > 4 ? std::atoi(argv[2]) : 100;
  const int seconds = argc > 4 ? std::atoi(argv[3]) : 30;
  const int presets = argc > 4 ? std::atoi(argv[4]) : 500;
  const std::string programs[2] = {argc > 6 ? argv[5] : TAVRIK_BIN, argc > 6 ? argv[6] : TAVRIK_GLIBC_BIN};

  tavrik::TempDir dir;
  const fs::path short_path = dir.path() / "song.wav", long_path = dir.path() / "long.wav";
  const std::string short_id = song_of(tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, 180)), short_path);
  const std::string long_id = song_of(tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, 600)), long_path);
  const fs::path resolume = dir.path() / "Resolume Arena";
  write_presets(resolume, presets);

  Side sides[2];
  sides[0].name = "this build";
  sides[1].name = "glibc's thresholds";
  for (int s = 0; s < 2; ++s) {
    Side& side = sides[s];
    side.p.program = programs[s];
    side.p.start_headless(dir.path() / ("data-" + std::to_string(s)), {{"TAVRIK_RESOLUME_DIR", resolume.string()}});
    if (!side.p.wait_ui()) {
      std::printf("%s did not start: %s\n", programs[s].c_str(), side.p.err.c_str());
      return 1;
    }
    side.p.post("open_files", tavrik::json::to_text(Value(tavrik::json::Object{
                                  {"paths", tavrik::json::Array{short_path.string(), long_path.string()}}})));
  }
  for (Side& side : sides) {
    const auto end = Clock::now() + std::chrono::seconds(900);
    while (!(ready(side.p, short_id) && ready(side.p, long_id)) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (Clock::now() >= end) {
      std::printf("the analyses of %s did not end\n", side.name);
      return 1;
    }
    scan(side);  // after the start's own scan
    side.scan_s.clear();
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(side.p.ui_port);
    if (side.ws.open(side.p.ui_port, "/ws?t=" + side.p.token, {side.p.host(), origin}) != 101) {
      std::printf("%s: no WebSocket\n", side.name);
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (Side& side : sides) side.idle_mb = rss_mb(side.p.pid);

  const std::string message = largest_message();
  const fs::path touched = resolume / "Shortcuts" / "OSC" / "p0.xml";
  for (int r = 0; r < rounds; ++r) {
    // A time later than every file's: the newest time changes, and with it the catalogue's stamp.
    const timeval times[2] = {{std::time(nullptr) + 1000 + 10 * r, 0}, {std::time(nullptr) + 1000 + 10 * r, 0}};
    ::utimes(touched.c_str(), times);
    for (int k = 0; k < 2; ++k) {
      Side& side = sides[(r + k) % 2];
      burst(side, clients, seconds, hash_arg(short_id));
      previews(side, hash_arg(long_id));
      messages(side, message);
      scan(side);
    }
  }

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  const Side &a = sides[0], &b = sides[1];
  std::printf("allocator settings side by side, %d round(s) (load average %.1f %.1f %.1f)\n", rounds, load[0],
              load[1], load[2]);
  std::printf("  %-34s%12s %12s   ratio\n", "", a.name, b.name);
  char burst_name[64], scan_name[64];
  std::snprintf(burst_name, sizeof burst_name, "burst of %d clients x %d s, calls/s", clients, seconds);
  std::snprintf(scan_name, sizeof scan_name, "preset scan, %d x 4 MiB, s", presets);
  row(burst_name, mean(a.calls_per_s), mean(b.calls_per_s), "%12.0f %12.0f");
  row("  its CPU, %", mean(a.cpu_percent), mean(b.cpu_percent), "%12.0f %12.0f");
  row("  CPU per call, ms", mean(a.cpu_ms_per_call), mean(b.cpu_ms_per_call), "%12.2f %12.2f");
  row("preview_audio (10 min), median s", median(a.preview_s), median(b.preview_s), "%12.2f %12.2f");
  row("4 MiB message, median s", median(a.message_s), median(b.message_s), "%12.2f %12.2f");
  row(scan_name, median(a.scan_s), median(b.scan_s), "%12.2f %12.2f");
  row("resident when idle, MB", a.idle_mb, b.idle_mb, "%12.0f %12.0f");
  row("resident 2 s after a burst, MB", *std::max_element(a.after_burst_mb.begin(), a.after_burst_mb.end()),
      *std::max_element(b.after_burst_mb.begin(), b.after_burst_mb.end()), "%12.0f %12.0f");
  return 0;
}
