// Long DJ mixes as the user meets them: the whole program, headless, opens a
// stereo mp3 at 44.1 kHz made of rendered grooves at known tempi (90 to 174
// BPM, parts of five minutes, 4 s crossfades) and analyses it. Printed per
// mix and program: the time to "ready" with the program's CPU time over it
// (all threads: what one core would take, and how many cores it kept busy),
// and the peak memory (VmHWM of the whole process), each also per hour of
// audio; the size and time of the
// get_song answer; the share of time whose tempo is within 4 %, the beat F
// (70 ms) and the tempo changes found against those made. Each mix runs in a
// fresh program and data directory; the mp3 is made once for all programs.
//
//   tavrik_bench_long_mix [--program PATH]... [MINUTES...]
//   (default: this build's program; 10 60 120 minutes)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "long_mix.h"
#include "model/song_id.h"
#include "program.h"
#include "../support/file_id.h"
#include "../support/mix_mp3.h"
#include "../support/process_cpu.h"

namespace {

namespace fs = std::filesystem;
using tavrik::json::Value;
using tavrik::test::Program;

constexpr double kFade_s = bench::kMixFade_s;

double status_mib(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return -1.0;
}

double number(const Value& v, const char* key) {
  const Value* x = v.get(key);
  return x && x->is_number() ? x->to_f64() : 0.0;
}

void measure(const std::string& program, const fs::path& root, double minutes, const fs::path& mp3,
             const synth::Mix& mix) {
  const fs::path dir = root / ("data-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(minutes)));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string id = id_of_file(mp3);
  Program p;
  p.program = program;
  p.start_headless(dir);
  if (!p.wait_ui()) {
    std::printf("  %s: the program did not start\n", program.c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string ask = tavrik::json::to_text(Value(tavrik::json::Object{{"hash", id}}));
  const double cpu0_ms = process_cpu_ms(p.pid);
  const auto t0 = std::chrono::steady_clock::now();
  p.post("open_files", tavrik::json::to_text(Value(tavrik::json::Object{{"paths", tavrik::json::Array{mp3.string()}}})));
  std::string state;
  while (state != "ready" && state != "error" && std::chrono::steady_clock::now() - t0 < std::chrono::minutes(40)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto v = tavrik::json::parse(p.post("get_song", ask).body);
    const Value* s = v ? v->get("status") : nullptr;
    const Value* st = s ? s->get("state") : nullptr;
    state = st && st->is_string() ? st->as_string() : "";
  }
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu_s = (process_cpu_ms(p.pid) - cpu0_ms) / 1e3;
  const double peak = status_mib(p.pid, "VmHWM");
  if (state != "ready") {
    std::printf("  %-40s %s after %.0f s, peak %.0f MiB\n", program.c_str(), state.empty() ? "not ready" : state.c_str(),
                took_s, peak);
    std::fflush(stdout);
    p.kill_now();
    return;
  }
  const auto g0 = std::chrono::steady_clock::now();
  const std::string answer = p.post("get_song", ask).body;
  const double get_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g0).count();
  p.kill_now();

  std::vector<tavrik::TempoSeg> tempo;
  std::vector<double> beats;
  if (auto v = tavrik::json::parse(answer); v && v->get("analysis")) {
    const Value& a = *v->get("analysis");
    if (const Value* t = a.get("tempo"))
      for (const Value& s : t->as_array()) tempo.push_back({number(s, "start"), number(s, "end"), number(s, "bpm")});
    if (const Value* b = a.get("beats"))
      for (const Value& x : b->as_array()) beats.push_back(number(x, "t"));
  }
  const double hours = minutes / 60.0;
  std::printf("  %-40s ready %7.1f s (%6.1f s/h; CPU %.1f s, %.1f x the time), peak %7.1f MiB (%6.1f MiB/h);"
              " get_song %6.2f MB in %6.0f ms; tempo %5.1f %%, beat F %.3f, changes %zu of %zu\n",
              program.c_str(), took_s, took_s / hours, cpu_s, cpu_s / took_s, peak, peak / hours, static_cast<double>(answer.size()) / 1e6,
              get_ms, 100.0 * synth::tempo_share(mix, tempo, kFade_s), synth::beat_f(mix.beats, beats),
              synth::tempo_changes(tempo).size(), mix.bpms.size() - 1);
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs;
  std::vector<double> lengths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program" && i + 1 < argc)
      programs.push_back(argv[++i]);
    else
      lengths.push_back(std::atof(a.c_str()));
  }
  if (programs.empty()) programs.push_back(TAVRIK_BIN);
  if (lengths.empty()) lengths = {10.0, 60.0, 120.0};
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-long-mix-" + std::to_string(::getpid()));
  fs::create_directories(root);
  for (double minutes : lengths) {
    const fs::path mp3 = root / ("mix-" + std::to_string(static_cast<int>(minutes)) + ".mp3");
    synth::Mix mix;
    if (!bench::make_mix_mp3(mp3, minutes, mix)) {
      std::fprintf(stderr, "the %.0f-minute mix could not be made\n", minutes);
      return 1;
    }
    std::printf("%.0f-minute mix, %zu parts, %.0f MB mp3\n", minutes, mix.bpms.size(),
                static_cast<double>(fs::file_size(mp3)) / 1e6);
    std::fflush(stdout);
    for (const std::string& program : programs) measure(program, root, minutes, mp3, mix);
    fs::remove(mp3);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
