// A stop asked inside the long phases: each phase over a whole track ends
// with dsp::Stopped as soon as the stop says so, on every thread it uses.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/beat_tracker.h"
#include "analysis/chroma.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "analysis/tempo.h"
#include "analysis/wave.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"
#include "synth.h"

namespace {

using tavrik::dsp::Stop;
using tavrik::dsp::Stopped;
using tavrik::dsp::StopScope;

constexpr std::uint32_t kRate = 22050;

// Twenty seconds of kick, snare and hats at 120 BPM.
const std::vector<float>& samples() {
  static const std::vector<float> x = [] {
    synth::Track tr(20.0, kRate);
    synth::groove(tr, 120.0, 4, {{0, synth::Drum::kick, 0.8f}, {1, synth::Drum::snare, 0.5f},
                                 {2, synth::Drum::kick, 0.8f}, {3, synth::Drum::snare, 0.5f},
                                 {0.5, synth::Drum::hat, 0.25f}, {1.5, synth::Drum::hat, 0.25f}});
    return tr.x;
  }();
  return x;
}

const tavrik::dsp::Spectrogram& spectrogram() {
  static const tavrik::dsp::Spectrogram s = tavrik::analysis_spectrogram(samples(), kRate);
  return s;
}

const tavrik::TempoResult& tempo() {
  static const tavrik::TempoResult t = [] {
    const std::size_t hop = tavrik::analysis_hop(kRate);
    const tavrik::BandEnvelopes env =
        tavrik::band_envelopes(spectrogram(), tavrik::analysis_percussive(spectrogram()), samples(), hop);
    return tavrik::estimate_tempo_spans(env, kRate, hop, std::nullopt, 55.0, 215.0);
  }();
  return t;
}

struct Phase {
  std::string name;
  std::function<void()> run;
};

TEST(Stop, EveryLongPhaseEndsAtAStopThatSaysYes) {
  const std::vector<Phase> phases = {
      {"spectrogram", [] { tavrik::analysis_spectrogram(samples(), kRate); }},
      {"percussive part", [] { tavrik::analysis_percussive(spectrogram()); }},
      {"compressed levels", [] { tavrik::dsp::log_compressed(spectrogram(), 1000.0f); }},
      {"onset envelopes",
       [] {
         tavrik::band_envelopes(spectrogram(), tavrik::analysis_percussive(spectrogram()), samples(),
                                tavrik::analysis_hop(kRate));
       }},
      {"filter bank", [] { tavrik::dsp::design_and_filter(samples(), kRate); }},
      {"chroma", [] { tavrik::compute_chroma(samples(), kRate); }},
      {"waveform", [] { tavrik::build_wave(samples(), kRate, nullptr); }},
      {"beat tracker", [] { tavrik::track_beats(tempo().onset, tempo().spans, tempo().fps); }},
  };
  tempo();  // made before any stop is set
  for (const Phase& p : phases) {
    EXPECT_NO_THROW(p.run()) << p.name << " without a stop";
    Stop stop([] { return true; });
    const StopScope scope(&stop);
    EXPECT_THROW(p.run(), Stopped) << p.name;
  }
}

// The threads parallel_chunks starts ask the caller's stop, and the stop is
// rethrown to the caller. A point asked while another thread's look is under
// way passes, as in any loop the next one throws; a thread without the stop
// would go on to the deadline.
TEST(Stop, ParallelChunksHandTheStopOn) {
  Stop stop([] { return true; });
  const StopScope scope(&stop);
  std::atomic<int> stopped{0};
  const std::size_t chunks = tavrik::dsp::parallel_width();
  EXPECT_THROW(tavrik::dsp::parallel_chunks(chunks, 1,
                                            [&](std::size_t, std::size_t) {
                                              const auto deadline =
                                                  std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                              try {
                                                while (std::chrono::steady_clock::now() < deadline)
                                                  tavrik::dsp::stop_point();
                                              } catch (const Stopped&) {
                                                ++stopped;
                                                throw;
                                              }
                                            }),
               Stopped);
  EXPECT_EQ(stopped.load(), static_cast<int>(chunks));
}

// The whole analysis: a stop that says yes ends it before its first report;
// a stop that says no leaves the result whole.
TEST(Stop, TheAnalysisEndsAtItsOptionsStop) {
  tavrik::decode::DecodedMono audio;
  audio.samples = samples();
  audio.sample_rate = kRate;
  tavrik::AnalyzeOptions options;
  std::vector<float> reports;
  auto progress = [&](float f) { reports.push_back(f); };
  options.stop = [] { return true; };
  EXPECT_THROW(tavrik::analyze_track(audio, options, progress), Stopped);
  EXPECT_TRUE(reports.empty());
  options.stop = [] { return false; };
  EXPECT_GT(tavrik::analyze_track(audio, options, progress).beats.size(), 10u);
  EXPECT_EQ(reports.back(), 1.0f);
}

}  // namespace
