// How long the page waits for an answer while two long songs' files are
// swapped and a third song is removed and opened again in a loop, as the user
// meets it: the whole program, headless. A caller asks get_state every 10 ms
// and notes how long each answer took; the files of the two long songs are
// swapped SWAPS times, each once both songs have followed the last swap.
// Prints, per swap, how long the songs took to follow and the longest wait
// of get_state meanwhile; overall, get_state's longest wait, 99th percentile
// and median, and the longest wait of a removal.
//
//   tavrik_bench_moves_freeze [PROGRAM [MINUTES [SWAPS]]]   (default: this build's program, 20, 4)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "model/song_id.h"
#include "program.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavrik::json::Value;
using tavrik::test::Program;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string hash_arg(const std::string& id) { return tavrik::json::to_text(Value(tavrik::json::Object{{"hash", id}})); }

std::string paths_arg(const fs::path& path) {
  return tavrik::json::to_text(Value(tavrik::json::Object{{"paths", tavrik::json::Array{path.string()}}}));
}

// The path and state of song `id`, empty when it is not listed.
std::pair<std::string, std::string> song_at(Program& p, const std::string& id) {
  auto v = tavrik::json::parse(p.post("get_song", hash_arg(id)).body);
  if (!v || v->is_null() || !v->get("doc")) return {};
  const Value* path = v->get("doc")->get("path");
  const Value* state = v->get("status") ? v->get("status")->get("state") : nullptr;
  return {path && path->is_string() ? path->as_string() : "", state && state->is_string() ? state->as_string() : ""};
}

// A song as a CD holds it: 44.1 kHz, 16 bits, the click track in both channels.
std::string make_song(const fs::path& path, double seconds, double beat) {
  std::vector<std::uint8_t> data;
  for (std::int16_t s : tavrik::test::click_track(44100, seconds, beat))
    for (int channel = 0; channel < 2; ++channel) {
      data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s)));
      data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  const std::vector<std::uint8_t> bytes = tavrik::test::wav_file(1, 2, 44100, 16, data);
  tavrik::test::write_file(path, bytes);
  return tavrik::song_id_of(std::span(bytes.data(), bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAVRIK_BIN;
  const double minutes = argc > 2 ? std::atof(argv[2]) : 20.0;
  const int swaps = argc > 3 ? std::atoi(argv[3]) : 4;
  tavrik::TempDir dir;
  const fs::path one = dir.path() / "music" / "one.wav", two = dir.path() / "music" / "two.wav";
  const fs::path small = dir.path() / "music" / "small.wav", spare = dir.path() / "music" / "spare.wav";
  const std::string one_id = make_song(one, minutes * 60, 0.5), two_id = make_song(two, minutes * 60, 0.6);
  const std::string small_id = make_song(small, 10, 0.5);

  Program p;
  p.program = program;
  p.start_headless(dir.path() / "data");
  if (!p.wait_ui()) {
    std::printf("the program did not start\n%s\n", p.err.c_str());
    return 1;
  }
  for (const fs::path& f : {one, two, small}) p.post("open_files", paths_arg(f));
  // The long songs' analyses are done first, so that only the moves are measured.
  const auto t_open = Clock::now();
  while (ms_between(t_open, Clock::now()) < 1'800'000 &&
         (song_at(p, one_id).second != "ready" || song_at(p, two_id).second != "ready"))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("two %.0f-minute songs (%.0f MB each) swapped %d times while a song is removed in a loop,\n"
              "program %s (analysed after %.0f s; load average %.1f %.1f %.1f)\n",
              minutes, static_cast<double>(fs::file_size(one)) / 1e6, swaps, program.c_str(),
              ms_between(t_open, Clock::now()) / 1000, load[0], load[1], load[2]);

  std::atomic<bool> stop{false};
  std::mutex waits_mutex;
  std::vector<double> waits_ms;  // of get_state, in the order asked
  std::atomic<int> removals{0};
  std::atomic<double> longest_removal_ms{0};
  std::thread remover([&] {
    while (!stop) {
      const auto t0 = Clock::now();
      p.post("remove_song", hash_arg(small_id));
      longest_removal_ms = std::max(longest_removal_ms.load(), ms_between(t0, Clock::now()));
      p.post("open_files", paths_arg(small));
      ++removals;
    }
  });
  std::thread asker([&] {
    while (!stop) {
      const auto t0 = Clock::now();
      p.post("get_state", "null");
      const double ms = ms_between(t0, Clock::now());
      {
        std::lock_guard<std::mutex> g(waits_mutex);
        waits_ms.push_back(ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto longest_since = [&](std::size_t from) {
    std::lock_guard<std::mutex> g(waits_mutex);
    double m = 0;
    for (std::size_t i = from; i < waits_ms.size(); ++i) m = std::max(m, waits_ms[i]);
    return std::pair(m, waits_ms.size());
  };
  std::this_thread::sleep_for(std::chrono::seconds(2));
  fs::path one_at = one, two_at = two;
  for (int swap = 1; swap <= swaps; ++swap) {
    const std::size_t first = longest_since(0).second;
    const auto t0 = Clock::now();
    fs::rename(one, spare);
    fs::rename(two, one);
    fs::rename(spare, two);
    std::swap(one_at, two_at);
    bool followed = false;
    while (!followed && ms_between(t0, Clock::now()) < 120'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      followed = song_at(p, one_id).first == one_at.string() && song_at(p, two_id).first == two_at.string();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [longest, n] = longest_since(first);
    std::printf("  swap %d: songs %s after %6.2f s; longest get_state wait %7.1f ms of %zu asked\n", swap,
                followed ? "followed" : "NOT followed", ms_between(t0, Clock::now()) / 1000 - 1, longest, n - first);
    std::fflush(stdout);
  }
  stop = true;
  remover.join();
  asker.join();
  p.kill_now();
  std::vector<double> sorted = waits_ms;
  std::sort(sorted.begin(), sorted.end());
  const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  std::printf("  overall: %zu get_state calls, longest %.1f ms, 99th percentile %.1f ms, median %.1f ms; "
              "%d removals, the longest %.1f ms\n",
              sorted.size(), sorted.empty() ? 0 : sorted.back(), p99, sorted.empty() ? 0 : sorted[sorted.size() / 2],
              removals.load(), longest_removal_ms.load());
  return 0;
}
