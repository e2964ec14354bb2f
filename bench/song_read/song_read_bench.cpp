// get_song of a long song as the page meets it, beside another build: this
// build's program and the one named by --program, headless, each with a data
// folder of its own, open the same MP3 mix (10 minutes unless told) and
// analyse it; then the two are asked for the whole song in turns, call by
// call (the order swapped every round), so that both see the same load.
// Printed per program: the answer's size and where its bytes lie (the
// analysis's lists, the presses, the rest) with the hits by kind, and the
// time of a call from the request to the last byte (median, 10th and 90th
// percentile) and the program's CPU time a call, what the call set going
// after its answer included; then the median of the per-round ratios, with the load average.
//
//   tavrik_bench_song_read --program OTHER_BUILD [MINUTES] [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/file_id.h"
#include "../support/mix_mp3.h"
#include "../support/process_cpu.h"
#include "json/json.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using tavrik::json::Value;
using tavrik::test::Program;

constexpr int kWarmCalls = 3;  // before the timed rounds: the answer texts made and kept

std::string text_of(const Value& v) { return tavrik::json::to_text(v); }

std::string state_of(const std::string& answer) {
  auto v = tavrik::json::parse(answer);
  const Value* s = v ? v->get("status") : nullptr;
  const Value* st = s ? s->get("state") : nullptr;
  return st && st->is_string() ? st->as_string() : "";
}

// Where the answer's bytes lie, as its writer lays them out.
void print_layout(const std::string& name, const std::string& answer) {
  auto v = tavrik::json::parse(answer);
  if (!v) {
    std::printf("  %-12s the answer does not read\n", name.c_str());
    return;
  }
  std::printf("  %-12s answer %8.1f KB:", name.c_str(), static_cast<double>(answer.size()) / 1e3);
  const Value* a = v->get("analysis");
  std::size_t listed = 0;
  auto part = [&](const char* what, const Value* x) {
    if (!x) return;
    const std::size_t bytes = text_of(*x).size();
    listed += bytes;
    std::printf(" %s %.1f", what, static_cast<double>(bytes) / 1e3);
  };
  if (a) {
    part("hits", a->get("hits"));
    part("wave", a->get("wave"));
    part("beats", a->get("beats"));
  }
  part("presses", v->get("presses"));
  part("doc", v->get("doc"));
  std::printf(" rest %.1f KB\n", static_cast<double>(answer.size() - std::min(answer.size(), listed)) / 1e3);
  if (!a || !a->get("hits")) return;
  std::map<std::string, std::size_t> kinds;
  for (const Value& h : a->get("hits")->as_array())
    if (const Value* k = h.get("kind"); k && k->is_string()) ++kinds[k->as_string()];
  std::printf("  %-12s hits:", "");
  for (const auto& [kind, count] : kinds) std::printf(" %s %zu", kind.c_str(), count);
  std::printf("\n");
}

struct Side {
  std::string name;
  std::unique_ptr<Program> p;
  std::vector<double> ms;
  std::string answer;
  double cpu_ms = 0.0;  // of the process over the rounds
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string other;
  std::vector<double> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program" && i + 1 < argc)
      other = argv[++i];
    else
      numbers.push_back(std::atof(a.c_str()));
  }
  if (other.empty()) {
    std::fprintf(stderr, "usage: %s --program OTHER_BUILD [MINUTES] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const double minutes = numbers.size() > 0 ? numbers[0] : 10.0;
  const int rounds = numbers.size() > 1 ? static_cast<int>(numbers[1]) : 200;
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-song-read-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path mp3 = root / "mix.mp3";
  synth::Mix mix;
  if (!bench::make_mix_mp3(mp3, minutes, mix)) {
    std::fprintf(stderr, "the mix could not be made\n");
    return 1;
  }
  const std::string ask = text_of(Value(tavrik::json::Object{{"hash", id_of_file(mp3)}}));
  const std::string open = text_of(Value(tavrik::json::Object{{"paths", tavrik::json::Array{mp3.string()}}}));

  std::vector<Side> sides;
  sides.push_back({"this build", std::make_unique<Program>(), {}, {}});
  sides.push_back({"other build", std::make_unique<Program>(), {}, {}});
  sides[1].p->program = other;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    Program& p = *sides[i].p;
    p.start_headless(root / ("data-" + std::to_string(i)));
    if (!p.wait_ui()) {
      std::fprintf(stderr, "%s did not start: %s\n", sides[i].name.c_str(), p.err.c_str());
      return 1;
    }
    p.post("open_files", open);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  for (Side& s : sides) {
    std::string state;
    while (state != "ready" && state != "error" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      state = state_of(s.p->post("get_song", ask).body);
    }
    if (state != "ready") {
      std::fprintf(stderr, "%s: the analysis did not end (%s)\n", s.name.c_str(), state.c_str());
      return 1;
    }
  }
  // Both idle: no analysis, no read ahead under way.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (Side& s : sides)
    for (int i = 0; i < kWarmCalls; ++i) s.answer = s.p->post("get_song", ask).body;
  std::vector<double> ratios;
  for (Side& s : sides) s.cpu_ms = -process_cpu_ms(s.p->pid);
  for (int r = 0; r < rounds; ++r) {
    double took[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::size_t i = r % 2 == 0 ? k : 1 - k;
      const auto t0 = std::chrono::steady_clock::now();
      const std::size_t bytes = sides[i].p->post("get_song", ask).body.size();
      took[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (bytes != sides[i].answer.size()) std::fprintf(stderr, "%s: the answer changed size\n", sides[i].name.c_str());
      sides[i].ms.push_back(took[i]);
    }
    ratios.push_back(took[0] / took[1]);
  }
  // What a call set going after its answer (a read ahead) ends too.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (Side& s : sides) s.cpu_ms += process_cpu_ms(s.p->pid);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("get_song of a %.0f-minute mix, %d rounds in turns (load average %.1f %.1f %.1f)\n", minutes, rounds,
              load[0], load[1], load[2]);
  for (const Side& s : sides) {
    std::printf("  %-12s %s\n", s.name.c_str(), s.name == "other build" ? other.c_str() : TAVRIK_BIN);
    std::printf("  %-12s median %.2f ms (10th %.2f, 90th %.2f); the program's CPU %.2f ms a call\n", "",
                percentile(s.ms, 0.5), percentile(s.ms, 0.1), percentile(s.ms, 0.9), s.cpu_ms / rounds);
    print_layout("", s.answer);
  }
  std::printf("  ratio        %.2f (this build / the other, median of the rounds' ratios); answer %.3f\n",
              percentile(ratios, 0.5),
              static_cast<double>(sides[0].answer.size()) / static_cast<double>(sides[1].answer.size()));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
