// How long a short song waits behind a long file, as the user meets it: the
// whole program, headless, opens a long file and, once that file's analysis
// has begun, a 10 s song. Prints the time from opening the short song to its
// "ready", what became of the long file and when, and the program's peak
// memory. Each long file runs in a program and a data folder of its own:
//   - 2 GiB of zeros named .mp3, which holds no audio at all;
//   - MINUTES of a click track as a mono 16-bit WAV file.
//
//   tavrik_bench_analysis_wait [PROGRAM [MINUTES]]   (default: this build's program, 20)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "model/song_id.h"
#include "program.h"
#include "../support/file_id.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavrik::json::Value;
using tavrik::test::Program;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double peak_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

struct Status {
  std::string state, error;
  double progress = 0;
};

Status status_of(Program& p, const std::string& id) {
  auto v = tavrik::json::parse(p.post("get_song", tavrik::json::to_text(Value(tavrik::json::Object{{"hash", id}}))).body);
  const Value* s = v ? v->get("status") : nullptr;
  Status out;
  if (!s) return out;
  if (const Value* x = s->get("state"); x && x->is_string()) out.state = x->as_string();
  if (const Value* x = s->get("error"); x && x->is_string()) out.error = x->as_string();
  if (const Value* x = s->get("progress"); x && x->is_number()) out.progress = x->to_f64();
  return out;
}

void open_file(Program& p, const fs::path& path) {
  p.post("open_files", tavrik::json::to_text(Value(tavrik::json::Object{{"paths", tavrik::json::Array{path.string()}}})));
}

bool finished(const Status& s) { return s.state == "ready" || s.state == "error"; }

// The long file, then the short song once the long one's analysis has begun.
void measure(const std::string& program, const fs::path& root, const char* label, const fs::path& long_file,
             const std::string& long_id, const fs::path& short_file, const std::string& short_id) {
  Program p;
  p.program = program;
  p.start_headless(root / ("data-" + long_file.stem().string()));
  if (!p.wait_ui()) {
    std::printf("  %s: the program did not start\n", label);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto t_long = Clock::now();
  open_file(p, long_file);
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    const Status s = status_of(p, long_id);
    if (s.progress > 0 || finished(s)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto t_short = Clock::now();
  open_file(p, short_file);
  std::optional<double> short_s, long_s;
  Status long_end;
  while ((!short_s || !long_s) && seconds_since(t_long) < 1800) {
    if (!short_s && finished(status_of(p, short_id))) short_s = seconds_since(t_short);
    if (!long_s) {
      long_end = status_of(p, long_id);
      if (finished(long_end)) long_s = seconds_since(t_long);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double peak = peak_mb(p.pid);
  p.kill_now();
  std::printf("  %-28s short song ready %6.1f s after it was opened; long file %s after %6.1f s%s%s; peak %.0f MB\n",
              label, short_s.value_or(-1), long_end.state.c_str(), long_s.value_or(-1),
              long_end.error.empty() ? "" : ": ", long_end.error.c_str(), peak);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAVRIK_BIN;
  const double minutes = argc > 2 ? std::atof(argv[2]) : 20.0;
  tavrik::TempDir dir;
  const fs::path short_file = dir.path() / "short.wav";
  tavrik::test::write_file(short_file, tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, 10.0, 0.45)));
  const std::string short_id = id_of_file(short_file);

  const fs::path zeros = dir.path() / "zeros.mp3";
  std::ofstream(zeros).put('\0');
  fs::resize_file(zeros, std::uintmax_t{1} << 31);
  const std::string zeros_id = id_of_file(zeros);

  const fs::path long_wav = dir.path() / "long.wav";
  tavrik::test::write_file(long_wav, tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, minutes * 60)));
  const std::string long_id = id_of_file(long_wav);

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("a 10 s song opened behind a long file, program %s (load average %.1f %.1f %.1f)\n", program.c_str(),
              load[0], load[1], load[2]);
  std::fflush(stdout);
  measure(program, dir.path(), "2 GiB of zeros (.mp3):", zeros, zeros_id, short_file, short_id);
  std::fflush(stdout);
  char label[64];
  std::snprintf(label, sizeof label, "%.0f min WAV (%.0f MB):", minutes, static_cast<double>(fs::file_size(long_wav)) / 1e6);
  measure(program, dir.path(), label, long_wav, long_id, short_file, short_id);
  return 0;
}
