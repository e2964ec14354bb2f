// The engine's library figures: start-up with 200 stored 10-minute songs to a loaded
// library, the schedule rebuild for a 10-minute song with 16 pads, and the
// status snapshot of the 200-song library, and get_song of a 10-minute song
// (its first answer after a new analysis, and the ones after that).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/commands/call_support.h"
#include "../support/stored_library.h"
#include "analysis/analysis_codecs.h"
#include "engine/engine_state.h"
#include "engine/library_hooks.h"
#include "engine/schedule.h"
#include "engine/services.h"
#include "engine/settings_store.h"
#include "engine/song_library.h"
#include "engine/status_snapshot.h"
#include "host/file_write.h"
#include "json/write.h"
#include "model/song_doc.h"

namespace {

using namespace tavrik;
namespace fs = std::filesystem;

constexpr int kSongs = 200;

// Removes the benchmark's folders when the program ends.
struct Folders {
  std::vector<fs::path> made;
  ~Folders() {
    std::error_code ec;
    for (const fs::path& p : made) fs::remove_all(p, ec);
  }
};
Folders& folders() {
  static Folders f;
  return f;
}

using bench::bench_services;
using bench::realistic_analysis;

// A data directory with kSongs songs of 10 minutes.
const fs::path& data_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tavrik-bench-engine-" + std::to_string(::getpid()));
    fs::remove_all(d);
    folders().made.push_back(d);
    bench::make_stored_library(d, kSongs, 600.0);
    return d;
  }();
  return dir;
}

std::shared_ptr<EngineState> start_engine() {
  const fs::path& d = data_dir();
  auto engine = std::make_shared<EngineState>(d, load_start_settings(d));
  // As start-up does: the stored songs registered side by side.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(d / "songs")) entries.push_back(entry.path());
  lifecycle::reload_stored_songs(*engine, entries);
  return engine;
}

void BM_StartupTo200Songs(benchmark::State& state) {
  data_dir();
  std::size_t songs = 0;
  for (auto _ : state) {
    auto engine = start_engine();
    songs = engine->library.with([](std::map<std::string, SongEntry>& lib) { return lib.size(); });
    benchmark::DoNotOptimize(engine.get());
  }
  state.counters["songs"] = static_cast<double>(songs);
}
BENCHMARK(BM_StartupTo200Songs)->Unit(benchmark::kMillisecond)->Iterations(5);

// One 10-minute song with the 16 default pads, previewed with firing on.
std::shared_ptr<EngineState> ten_minute_engine(bool bpm_sync) {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tavrik-bench-rebuild-" + std::to_string(::getpid()));
    folders().made.push_back(d);
    return d;
  }();
  install_engine_services(bench_services());
  Settings s = default_settings();
  s.bpmSync.on = bpm_sync;
  auto engine = std::make_shared<EngineState>(dir, s);
  const std::string id = "00000000000f00d1";
  write_analysis_file(analysis_file_path(dir, id), realistic_analysis(600.0), atomic_file_writer());
  load_song_and_pads(*engine, id, "Ten minutes", 600.0, nullptr, "", "");
  engine->preview.with([&](PreviewState& p) {
    p.hash = id;
    p.playing = true;
    p.fire = true;
  });
  return engine;
}

void BM_RebuildTenMinuteSong(benchmark::State& state) {
  auto engine = ten_minute_engine(state.range(0) != 0);
  for (auto _ : state) rebuild_schedule_now(*engine);
  state.counters["entries"] = static_cast<double>(engine->current_schedule()->entries.size());
}
BENCHMARK(BM_RebuildTenMinuteSong)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SnapshotOf200Songs(benchmark::State& state) {
  auto engine = start_engine();
  std::size_t bytes = 0;
  for (auto _ : state) {
    json::Value s = engine_status_json(*engine);
    benchmark::DoNotOptimize(s);
  }
  bytes = json::to_text(engine_status_json(*engine)).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotOf200Songs)->Unit(benchmark::kMillisecond);

void BM_SnapshotTextOf200Songs(benchmark::State& state) {
  auto engine = start_engine();
  for (auto _ : state) {
    std::string text = json::to_text(engine_status_json(*engine));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotTextOf200Songs)->Unit(benchmark::kMillisecond);

// get_song through the dispatcher, as the page calls it, for the 10-minute song.
void get_song_bench(benchmark::State& state, bool fresh_analysis) {
  static const std::shared_ptr<EngineState> engine = [] {
    auto e = ten_minute_engine(false);
    publish_engine(e);
    return e;
  }();
  const std::string id = "00000000000f00d1";
  const json::Value args = json::Object{{"hash", id}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (fresh_analysis) {
      // A stems merge or a new analysis: a new shared record, whose text is not known yet.
      state.PauseTiming();
      engine->library.with([&](std::map<std::string, SongEntry>& lib) {
        lib.at(id).analysis = std::make_shared<const Analysis>(*lib.at(id).analysis);
      });
      state.ResumeTiming();
    }
    auto rec = test::call("get_song", args);
    rec->wait();
    bytes = rec->text.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_GetSongTenMinutesFirst(benchmark::State& state) { get_song_bench(state, true); }
void BM_GetSongTenMinutesAgain(benchmark::State& state) { get_song_bench(state, false); }
BENCHMARK(BM_GetSongTenMinutesFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSongTenMinutesAgain)->Unit(benchmark::kMillisecond);

// The answer's analysis as a value tree written as text: how get_song built it before.
void BM_AnalysisTreeTextTenMinutes(benchmark::State& state) {
  const Analysis a = realistic_analysis(600.0);
  for (auto _ : state) {
    std::string text = json::to_text(json::to_value(a));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AnalysisTreeTextTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
