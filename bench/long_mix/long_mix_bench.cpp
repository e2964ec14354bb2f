// Long DJ mixes as the user meets them: the whole program, headless, opens a
// stereo mp3 at 44.1 kHz made of rendered grooves at known tempi (90 to 174
// BPM, parts of five minutes, 4 s crossfades) and analyses it. Printed per
// mix and program: the time to "ready" with the program's CPU time over it
// (all threads: what one core would take, and how many cores it kept busy),
// and the peak memory (VmHWM of the whole process), each also per hour of
// audio; the size and time of the
// get_song answer; the share of time whose tempo is within 4 %, the beat F
// (70 ms) and the tempo changes found against those made. Each mix runs in a
// fresh program and data directory; each file is made once for all programs.
// Each --format encodes the mix in another way (mp3, flac, wav, aiff; wav24
// and w64 are 24-bit at 48 kHz, so a two-hour mix passes 2 GiB; rf64 is the
// same as wav24 in an RF64 file). --as-above-idle MIB caps the program's
// address space at its idle size plus that much once it has started (as
// `prlimit --as` would), so that a decode that holds the file whole fails.
// --one-core-beside runs each program twice, first held to one core (as
// `taskset -c 0` would) and then on all of them, and prints the ratio of the
// times to "ready". Each run also prints the time of each phase as the song's
// progress shows it (read every 100 ms, so to about 0.1-0.3 s; "decode" counts
// from the answer to open_files, which hashes the file), and whether
// the analysis the program stored is the same bytes on one core as on all
// (its tookMs set to 0), and the most resident memory read in each phase. --keep-analyses DIR writes each run's stored
// analysis there (<minutes>-<format>-<program's place in the list>-<one|all>.json).
//
//   tavrik_bench_long_mix [--program PATH]... [--format NAME]... [--as-above-idle MIB] [--one-core-beside]
//                         [--keep-analyses DIR] [MINUTES...]
//   (default: this build's program; mp3; no cap; all cores only; 10 60 120 minutes)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

struct Format {
  const char* name;
  const char* ext;
  const char* ffmpeg;  // the encoder's arguments
};
constexpr Format kFormats[] = {
    {"mp3", "mp3", "-c:a libmp3lame -b:a 320k"},
    {"flac", "flac", "-c:a flac"},
    {"wav", "wav", "-c:a pcm_s16le"},
    {"aiff", "aiff", "-c:a pcm_s16be"},
    {"wav24", "wav", "-ar 48000 -c:a pcm_s24le"},
    {"rf64", "wav", "-ar 48000 -c:a pcm_s24le -rf64 always"},
    {"w64", "w64", "-ar 48000 -c:a pcm_s24le"},
};

const Format* format_named(const std::string& name) {
  for (const Format& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}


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

// The analysis's phases by the progress the song reports at their ends.
struct Phase {
  float progress;
  const char* name;
};
constexpr Phase kPhases[] = {{0.02f, "decode"},      {0.22f, "spectrogram"}, {0.40f, "envelopes"},
                             {0.50f, "tempo"},       {0.70f, "drums+beats"}, {0.80f, "beat grid"},
                             {0.88f, "bars"},        {0.93f, "sections"},    {1.01f, "hits+events"}};
constexpr std::size_t kPhaseCount = std::size(kPhases);

// The first time (from the start) at which the progress passed each phase's end.
struct PhaseTimes {
  double end_s[kPhaseCount] = {};
  bool seen[kPhaseCount] = {};
  // The program leaves out a report that comes within 150 ms of the one
  // before: phases passed unseen but the last ended by the reading before.
  void saw(float progress, double at_s) {
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < kPhaseCount; ++i)
      if (!seen[i] && progress >= kPhases[i].progress - 1e-4f) {
        if (last) end_s[*last] = before_s;
        seen[i] = true;
        end_s[i] = at_s;
        last = i;
      }
    before_s = at_s;
  }
  double before_s = 0.0;
  double start_s = 0.0;  // when the first phase starts
  double rss_mib[kPhaseCount] = {};  // the most resident memory read in each phase
  // The resident size read now, for the first phase not yet seen to end.
  void resident(double mib) {
    for (std::size_t i = 0; i < kPhaseCount; ++i)
      if (!seen[i]) {
        rss_mib[i] = std::max(rss_mib[i], mib);
        return;
      }
  }
  std::string resident_text() const {
    std::string out;
    for (std::size_t i = 0; i < kPhaseCount; ++i) {
      char part[64];
      std::snprintf(part, sizeof part, "%s%s %.0f", i ? ", " : "", kPhases[i].name, rss_mib[i]);
      out += part;
    }
    return out;
  }
  std::string text(double ready_s) {
    saw(2.0f, ready_s);
    std::string out;
    double before = start_s;
    for (std::size_t i = 0; i < kPhaseCount; ++i) {
      char part[64];
      std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", kPhases[i].name, end_s[i] - before);
      out += part;
      before = end_s[i];
    }
    return out;
  }
};

// What a run gives to the line beside it.
struct Run {
  bool ready = false;
  double took_s = 0.0;
  std::string analysis;  // the stored analysis, its tookMs 0
};

// The stored analysis file of song `id`, with the one figure that differs
// from run to run (tookMs) set to 0.
std::string stored_analysis(const fs::path& data_dir, const std::string& id) {
  std::ifstream f(data_dir / "analyses" / (id + ".json"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string key = "\"tookMs\":";
  if (const std::size_t at = text.find(key); at != std::string::npos) {
    std::size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(at + key.size(), end - at - key.size(), "0");
  }
  return text;
}
Run measure(const std::string& program, const fs::path& root, double minutes, const fs::path& mp3,
            const synth::Mix& mix, double as_above_idle_mib, bool one_core) {
  const std::string label = one_core ? program + " (one core)" : program;
  const fs::path dir = root / ("data-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(minutes)));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string id = id_of_file(mp3);
  Program p;
  p.program = program;
  if (one_core) p.launcher = {"taskset", "-c", "0"};
  p.start_headless(dir);
  if (!p.wait_ui()) {
    std::printf("  %s: the program did not start\n", label.c_str());
    return {};
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string cap;
  if (as_above_idle_mib > 0) {
    const double idle_mib = status_mib(p.pid, "VmSize");
    const auto limit = static_cast<long long>((idle_mib + as_above_idle_mib) * 1048576.0);
    if (std::system(("prlimit --pid " + std::to_string(p.pid) + " --as=" + std::to_string(limit)).c_str()) != 0) {
      std::printf("  %s: prlimit failed\n", label.c_str());
      return {};
    }
    char line[96];
    std::snprintf(line, sizeof line, " (address space capped at idle %.0f + %.0f MiB)", idle_mib, as_above_idle_mib);
    cap = line;
  }
  const std::string ask = tavrik::json::to_text(Value(tavrik::json::Object{{"hash", id}}));
  const double cpu0_ms = process_cpu_ms(p.pid);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string opened =
      p.post("open_files", tavrik::json::to_text(Value(tavrik::json::Object{{"paths", tavrik::json::Array{mp3.string()}}})))
          .body;
  const double opened_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (auto v = tavrik::json::parse(opened); v && v->is_array() && !v->as_array().empty())
    if (const Value* e = v->as_array()[0].get("error"); e && e->is_string()) {
      std::printf("  %-40s refused the file: %s%s\n", label.c_str(), e->as_string().c_str(), cap.c_str());
      std::fflush(stdout);
      p.kill_now();
      return {};
    }
  std::string state;
  PhaseTimes phases;
  phases.start_s = phases.before_s = opened_s;
  while (state != "ready" && state != "error" && std::chrono::steady_clock::now() - t0 < std::chrono::minutes(40)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto v = tavrik::json::parse(p.post("get_song", ask).body);
    const Value* s = v ? v->get("status") : nullptr;
    const Value* st = s ? s->get("state") : nullptr;
    state = st && st->is_string() ? st->as_string() : "";
    if (s && state == "analyzing")
      phases.saw(static_cast<float>(number(*s, "progress")),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    phases.resident(status_mib(p.pid, "VmRSS"));
  }
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu_s = (process_cpu_ms(p.pid) - cpu0_ms) / 1e3;
  const double peak = status_mib(p.pid, "VmHWM");
  if (state != "ready") {
    std::string error;
    if (auto v = tavrik::json::parse(p.post("get_song", ask).body); v && v->get("status"))
      if (const Value* e = v->get("status")->get("error"); e && e->is_string()) error = e->as_string();
    std::printf("  %-40s %s after %.0f s, peak %.0f MiB%s%s%s\n", label.c_str(),
                state.empty() ? "not ready" : state.c_str(), took_s, peak, error.empty() ? "" : ": ", error.c_str(),
                cap.c_str());
    std::fflush(stdout);
    p.kill_now();
    return {};
  }
  const auto g0 = std::chrono::steady_clock::now();
  const std::string answer = p.post("get_song", ask).body;
  const double get_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g0).count();
  p.kill_now();
  std::string stored = stored_analysis(dir, id);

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
              " get_song %6.2f MB in %6.0f ms; tempo %5.1f %%, beat F %.3f, changes %zu of %zu%s\n",
              label.c_str(), took_s, took_s / hours, cpu_s, cpu_s / took_s, peak, peak / hours, static_cast<double>(answer.size()) / 1e6,
              get_ms, 100.0 * synth::tempo_share(mix, tempo, kFade_s), synth::beat_f(mix.beats, beats),
              synth::tempo_changes(tempo).size(), mix.bpms.size() - 1, cap.c_str());
  std::printf("  %-40s phases (s): open_files %.1f, then %s\n", "", opened_s, phases.text(took_s).c_str());
  std::printf("  %-40s resident MiB by phase (read every 100 ms): %s\n", "", phases.resident_text().c_str());
  std::fflush(stdout);
  fs::remove_all(dir);
  return {true, took_s, std::move(stored)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs;
  std::vector<const Format*> formats;
  std::vector<double> lengths;
  double as_above_idle_mib = 0.0;
  bool one_core_beside = false;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program" && i + 1 < argc) {
      programs.push_back(argv[++i]);
    } else if (a == "--format" && i + 1 < argc) {
      const Format* f = format_named(argv[++i]);
      if (!f) {
        std::fprintf(stderr, "unknown format %s\n", argv[i]);
        return 2;
      }
      formats.push_back(f);
    } else if (a == "--as-above-idle" && i + 1 < argc) {
      as_above_idle_mib = std::atof(argv[++i]);
    } else if (a == "--keep-analyses" && i + 1 < argc) {
      keep = argv[++i];
      fs::create_directories(keep);
    } else if (a == "--one-core-beside") {
      one_core_beside = true;
    } else {
      lengths.push_back(std::atof(a.c_str()));
    }
  }
  if (programs.empty()) programs.push_back(TAVRIK_BIN);
  if (formats.empty()) formats.push_back(&kFormats[0]);
  if (lengths.empty()) lengths = {10.0, 60.0, 120.0};
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-long-mix-" + std::to_string(::getpid()));
  fs::create_directories(root);
  for (double minutes : lengths)
    for (const Format* format : formats) {
      const fs::path file = root / ("mix-" + std::to_string(static_cast<int>(minutes)) + "." + format->ext);
      synth::Mix mix;
      if (!bench::make_mix_file(file, format->ffmpeg, minutes, mix)) {
        std::fprintf(stderr, "the %.0f-minute %s mix could not be made\n", minutes, format->name);
        return 1;
      }
      std::printf("%.0f-minute mix, %zu parts, %.0f MB %s\n", minutes, mix.bpms.size(),
                  static_cast<double>(fs::file_size(file)) / 1e6, format->name);
      std::fflush(stdout);
      for (std::size_t k = 0; k < programs.size(); ++k) {
        const std::string& program = programs[k];
        const Run one = one_core_beside ? measure(program, root, minutes, file, mix, as_above_idle_mib, true) : Run{};
        const Run all = measure(program, root, minutes, file, mix, as_above_idle_mib, false);
        if (!keep.empty())
          for (const Run* r : {&one, &all}) {
            if (r->analysis.empty()) continue;
            std::ofstream((keep / (std::to_string(static_cast<int>(minutes)) + "-" + format->name + "-" +
                                   std::to_string(k) + (r == &one ? "-one" : "-all") + ".json"))
                              .string(),
                          std::ios::binary)
                << r->analysis;
          }
        if (one.ready && all.ready)
          std::printf("  %-40s all cores (%u) take %.3f of one core's time (%.1f s against %.1f s); the stored "
                      "analyses are %s\n",
                      program.c_str(), std::thread::hardware_concurrency(), all.took_s / one.took_s, all.took_s,
                      one.took_s,
                      one.analysis.empty()           ? "not there"
                      : one.analysis == all.analysis ? "the same bytes"
                                                     : "NOT the same bytes");
        std::fflush(stdout);
      }
      fs::remove(file);
    }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
