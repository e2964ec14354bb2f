#pragma once
// A library test's engine: an analysis queue the test drains itself, an
// application handle that records the events, and synthesised tracks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "engine/analysis_worker.h"
#include "engine/channel.h"
#include "engine/song_library.h"
#include "json/write.h"
#include "support.h"
#include "support/files.h"
#include "support/wav.h"

namespace tavrik::test {

// The member `key` of an object value; null when absent.
inline const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* m = v.get(key);
  return m ? *m : kNull;
}

// Records every event; `on_event` (when set) runs before the event is kept.
class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    if (on_event) on_event(event, payload);
    std::lock_guard<std::mutex> g(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  void show_main_window() override {}

  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  // The compact texts of the payloads of one event.
  std::vector<std::string> texts(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events())
      if (name == event) out.push_back(json::to_text(payload));
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
  }

  std::function<void(std::string_view, const json::Value&)> on_event;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

// An engine whose analysis jobs wait in `jobs` until the test runs them.
struct LibraryRig {
  explicit LibraryRig(const std::filesystem::path& dir, Settings s = default_settings())
      : engine(make_engine(dir, std::move(s))), app(std::make_shared<RecordingApp>()), jobs(open_queue(*engine)) {
    engine->app.set(app);
  }

  static Receiver<AnalysisJob> open_queue(EngineState& e) {
    auto [tx, rx] = make_channel<AnalysisJob>();
    e.analysis_tx.set(std::move(tx));
    return std::move(rx);
  }

  // The jobs queued so far, taken off the queue.
  std::vector<AnalysisJob> take_jobs() {
    std::vector<AnalysisJob> out;
    while (auto j = jobs.try_recv()) out.push_back(std::move(*j));
    return out;
  }
  // Runs queued jobs, and the jobs they queue, until none is left.
  void drain() {
    while (auto j = jobs.try_recv()) run_analysis_job(*engine, *j);
  }

  SongEntry entry(const std::string& id) {
    return engine->library.with([&](std::map<std::string, SongEntry>& lib) {
      auto it = lib.find(id);
      return it == lib.end() ? SongEntry{} : it->second;
    });
  }
  bool has(const std::string& id) {
    return engine->library.with([&](std::map<std::string, SongEntry>& lib) { return lib.count(id) > 0; });
  }

  std::shared_ptr<EngineState> engine;
  std::shared_ptr<RecordingApp> app;
  Receiver<AnalysisJob> jobs;
};

// A mono 16-bit WAV file: a decaying 60 Hz kick on every beat at `bpm` over
// a quiet noise floor.
inline std::vector<std::uint8_t> beat_wav(double seconds, double bpm = 120.0, std::uint32_t rate = 22050) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> pcm(frames);
  const double period = 60.0 / bpm;
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double since = std::fmod(t, period);
    noise = noise * 1664525u + 1013904223u;
    double v = 0.01 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
    v += 0.8 * std::exp(-since * 25.0) * std::sin(2.0 * std::numbers::pi * 60.0 * since);
    pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000.0));
  }
  return pcm16_wav(rate, pcm);
}

// A small analysis: `beats` beats 0.5 s apart, a kick on each, one tempo segment.
inline Analysis small_analysis(std::size_t beats = 8, std::uint8_t beats_per_bar = 4) {
  Analysis a;
  a.duration = 0.5 * static_cast<double>(beats);
  a.sr = 22050;
  a.bpm = 120.0;
  a.beatsPerBar = beats_per_bar;
  a.tempo.push_back(TempoSeg{0.0, a.duration, 120.0, true, 1.0});
  for (std::size_t k = 0; k < beats; ++k) {
    const auto per = static_cast<std::int32_t>(beats_per_bar);
    a.beats.push_back(Beat{0.5 * static_cast<double>(k), static_cast<std::int32_t>(k) / per,
                           static_cast<std::uint8_t>(static_cast<std::int32_t>(k) % per + 1), 0.8f});
    a.hits.push_back(Hit{0.5 * static_cast<double>(k), HitKind::Kick, 0.9f, 0.9f, 0.9f, static_cast<double>(k)});
  }
  a.sections.push_back(Section{0.0, a.duration, 3, -10.0f, SectionKind::Drop});
  return a;
}

}  // namespace tavrik::test
