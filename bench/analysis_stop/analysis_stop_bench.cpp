// How soon the analysis of a long mix ends once its stop says yes, as the
// worker's "the song left the library" does: the mix (parts of five minutes
// at 90 to 174 BPM, 44.1 kHz) waits in a scratch file, as a long song's
// samples do, and is analysed whole once to time its phases; then the stop
// is set at even steps through that time, and the delay from the stop to the
// end of analyze_track is printed with the last progress reported before it.
//
//   tavrik_bench_analysis_stop [MINUTES [STOPS]]   (default: 120 minutes, 8 stops)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "analysis/pipeline.h"
#include "dsp/scratch_file.h"
#include "dsp/stop.h"
#include "long_mix.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 44100;
constexpr double kPart_s = 300.0, kFade_s = 4.0;
constexpr double kTempi_bpm[] = {128, 174, 90, 130, 132, 140, 100, 122, 160, 95, 126, 138};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 120.0;
  const int stops = argc > 2 ? std::atoi(argv[2]) : 8;
  const auto folder = std::filesystem::temp_directory_path() / ("tavrik-bench-stop-" + std::to_string(::getpid()));
  auto store = tavrik::dsp::scratch_store(folder);
  if (!store) {
    std::fprintf(stderr, "no scratch file: %s\n", store.error().c_str());
    return 1;
  }
  std::vector<synth::MixPart> parts;
  const auto n = static_cast<std::size_t>(std::max(1.0, minutes * 60.0 / kPart_s));
  for (std::size_t i = 0; i < n; ++i) parts.push_back({kTempi_bpm[i % std::size(kTempi_bpm)], minutes * 60.0 / n});
  std::size_t frames = 0;
  synth::render_mix_to(parts, kRate, kFade_s, [&](const float* x, std::size_t k) {
    (*store)->write(frames, std::span<const float>(x, k));
    frames += k;
  });
  tavrik::decode::DecodedMono audio;
  audio.spilled = std::move(*store);
  audio.spilled_frames = frames;
  audio.sample_rate = kRate;

  tavrik::AnalyzeOptions options;
  options.scratch_folder = folder;
  const auto t0 = Clock::now();
  tavrik::analyze_track(audio, options, nullptr);
  const double whole_s = seconds_since(t0);
  std::printf("%.0f-minute mix: analysis %.1f s wall; stop at %d points\n", minutes, whole_s, stops);
  double worst_s = 0.0;
  for (int k = 1; k <= stops; ++k) {
    const double stop_at_s = whole_s * k / (stops + 1);
    const auto started = Clock::now();
    options.stop = [&] { return seconds_since(started) >= stop_at_s; };
    float last = 0.0f;
    try {
      tavrik::analyze_track(audio, options, [&](float f) { last = f; });
    } catch (const tavrik::dsp::Stopped&) {
    }
    const double ended_s = seconds_since(started);
    const double delay_s = ended_s - stop_at_s;
    worst_s = std::max(worst_s, delay_s);
    std::printf("  stop at %6.1f s (after the %.2f report): ended %5.0f ms later\n", stop_at_s,
                static_cast<double>(last), 1000.0 * delay_s);
    std::fflush(stdout);
  }
  std::printf("  slowest end after a stop: %.0f ms\n", 1000.0 * worst_s);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
