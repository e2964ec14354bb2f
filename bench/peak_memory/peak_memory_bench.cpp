// Peak memory as the user meets it: the whole program, headless, opens one
// synthesised track (stereo mp3 at 44.1 kHz: drums at 128 BPM, bass and
// chords) and analyses it; the benchmark waits until the song is ready and
// prints the program's resident memory before the track (idle) and its peak
// (VmHWM). Each length runs in a program and a data directory of its own.
//
//   tavrik_bench_peak_memory [PROGRAM [SECONDS...]]   (default: this build's program, 240 600)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace {

namespace fs = std::filesystem;
using tavrik::test::Program;

// Kick on every beat, noise snare on 2 and 4, a bass note per beat and a
// held chord per bar, as raw stereo floats, encoded by ffmpeg.
bool make_track(const fs::path& mp3, double seconds) {
  constexpr unsigned kRate = 44100;
  const double beat = 60.0 / 128.0, two_pi = 2.0 * std::numbers::pi;
  const auto n = static_cast<std::size_t>(seconds * kRate);
  const fs::path raw = mp3.string() + ".f32";
  {
    std::ofstream f(raw, std::ios::binary);
    std::uint32_t noise = 12345;
    std::vector<float> frame(2 * 4096);
    for (std::size_t at = 0; at < n; at += 4096) {
      const std::size_t len = std::min<std::size_t>(4096, n - at);
      for (std::size_t i = 0; i < len; ++i) {
        const double t = static_cast<double>(at + i) / kRate;
        const double in_beat = std::fmod(t, beat);
        const auto k = static_cast<long>(t / beat);
        noise = noise * 1664525u + 1013904223u;
        const double w = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        double v = 0.7 * std::exp(-in_beat / 0.1) * std::sin(two_pi * 50.0 * in_beat);
        if (k % 2 == 1) v += 0.3 * std::exp(-in_beat / 0.05) * w;
        v += 0.2 * std::sin(two_pi * 55.0 * t) * std::exp(-in_beat / 0.2);
        v += 0.05 * (std::sin(two_pi * 220.0 * t) + std::sin(two_pi * 277.2 * t) + std::sin(two_pi * 329.6 * t));
        frame[2 * i] = frame[2 * i + 1] = static_cast<float>(std::clamp(v, -1.0, 1.0));
      }
      f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(2 * len * sizeof(float)));
    }
  }
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 44100 -ac 2 -i '" +
                          raw.string() + "' -c:a libmp3lame -b:a 320k '" + mp3.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove(raw);
  return ok;
}

// A field of /proc/PID/status in MiB, or -1.
double status_mib(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return -1.0;
}

bool measure(const std::string& program, const fs::path& root, double seconds) {
  const fs::path dir = root / ("data-" + std::to_string(static_cast<int>(seconds)));
  const fs::path track = root / ("track-" + std::to_string(static_cast<int>(seconds)) + ".mp3");
  fs::create_directories(dir);
  if (!make_track(track, seconds)) return false;
  Program p;
  p.program = program;
  p.start_headless(dir);
  if (!p.wait_ui()) return false;
  // Start-up's own threads settle first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = status_mib(p.pid, "VmRSS");
  const auto t0 = std::chrono::steady_clock::now();
  const tavrik::test::HttpResponse opened = p.post("open_files", "{\"paths\":[\"" + track.string() + "\"]}");
  if (opened.status != 200) return false;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() - t0 < std::chrono::minutes(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = p.post("get_state", "{}").body.find("\"state\":\"ready\"") != std::string::npos;
  }
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double peak = status_mib(p.pid, "VmHWM"), after = status_mib(p.pid, "VmRSS");
  p.kill_now();
  if (!ready) return false;
  std::printf("%4.0f s track: idle %6.1f MiB, peak %6.1f MiB (%6.1f MB), after %6.1f MiB; ready after %.1f s; goal %s\n",
              seconds, idle, peak, peak * 1.048576, after, took_s, seconds <= 240.0 ? "200 MB" : "450 MB");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAVRIK_BIN;
  std::vector<double> lengths;
  for (int i = 2; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
  if (lengths.empty()) lengths = {240.0, 600.0};
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-memory-" + std::to_string(::getpid()));
  fs::remove_all(root);
  int status = 0;
  std::printf("program %s\n", program.c_str());
  for (double s : lengths) {
    std::fflush(stdout);
    if (!measure(program, root, s)) {
      std::fprintf(stderr, "the %.0f s track was not analysed\n", s);
      status = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
