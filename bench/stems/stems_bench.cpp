// One minute of a synthesised 44.1 kHz stereo mix (drums, bass, chords)
// through the whole separation chain with the small test model (once with the
// real engine, once with a network that answers at once, so the difference is
// the network's time), then the peak memory and the chain's stages one by one
// at its worker count; then the DSP on its own:
// resampling to 22.05 kHz, the drum split with 1, 2, 4, 8 and all threads,
// and the stems file written and read back.
//
// With --program, stems as the user makes them instead: the whole program,
// headless, opens a synthesised mp3 of each length and analyses it, then
// makes its stems through `stems_make` with the test model; printed are the
// time, the program's peak memory while the stems were made (VmHWM, reset
// once the analysis is done, so the analysis's own peak is left out), and
// the stems file's size and hash, to compare two builds' files byte for byte.
// The tracks are kept in tavrik-bench-stems-tracks in the temporary folder
// for the next run.
//
// With --long SECONDS, the stems worker's road in this process for a track of
// that length, with a network that answers at once: peak memory and time.
//
//   tavrik_bench_stems [--program [PROGRAM] [SECONDS...] | --long SECONDS]   (default: this build's program, 600)
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program_mode.h"
#include "dsp/scratch_file.h"
#include "stem_jobs/stems_out.h"
#include "stem_jobs/stems_store.h"
#include "stems/drum_split.h"
#include "stems/network.h"
#include "stems/resample.h"
#include "stems/segments.h"
#include "stems/stem_model.h"
#include "stems/stems_file.h"

namespace {

constexpr std::uint32_t kMixRate = 44100, kStemRate = 22050;
constexpr double kSeconds = 60.0;
constexpr double kBpm = 124.0;

struct Stereo {
  std::vector<float> left, right;
};

Stereo synth_mix(double seconds = kSeconds) {
  const std::size_t n = static_cast<std::size_t>(seconds * kMixRate);
  Stereo m{std::vector<float>(n), std::vector<float>(n)};
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const double beat_s = 60.0 / kBpm;
  const double pi2 = 2 * std::numbers::pi;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kMixRate;
    const double in_beat = std::fmod(t, beat_s), in_eighth = std::fmod(t, beat_s / 2);
    const int beat = static_cast<int>(t / beat_s);
    double drums = 0.7 * std::exp(-in_beat / 0.1) * std::sin(pi2 * 55 * in_beat);
    if (beat % 2 == 1) drums += 0.3 * std::exp(-in_beat / 0.07) * noise(gen);
    drums += 0.08 * std::exp(-in_eighth / 0.02) * noise(gen);
    const double bass = 0.3 * std::sin(pi2 * (beat % 4 < 2 ? 55.0 : 73.4) * t);
    const double chord = 0.1 * (std::sin(pi2 * 220 * t) + std::sin(pi2 * 277.2 * t) + std::sin(pi2 * 329.6 * t));
    m.left[i] = static_cast<float>(drums + bass + chord * 0.8);
    m.right[i] = static_cast<float>(drums + bass + chord * 1.2);
  }
  return m;
}

template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Outputs of the right sizes, all zero, with no work done: one pair of
// buffers made once and handed out to every run, so that none of the
// network's own cost (its output memory included) is counted.
class InstantNetwork final : public tavrik::stems::StemNetwork {
 public:
  tavrik::json::Result<tavrik::stems::NetworkRun> run(std::span<const float>, std::span<const float>) const override {
    tavrik::stems::NetworkRun r;
    r.outputs = {{*zeros_->first, {}}, {*zeros_->second, {}}};
    r.storage = zeros_;
    return r;
  }

 private:
  using Buffers = std::pair<std::unique_ptr<std::vector<float>>, std::unique_ptr<std::vector<float>>>;
  std::shared_ptr<Buffers> zeros_ = std::make_shared<Buffers>(
      std::make_unique<std::vector<float>>(tavrik::stems::kSpecOutValues),
      std::make_unique<std::vector<float>>(tavrik::stems::kWaveOutValues));
};

// User and system time of the whole process: on a busy machine the work's own
// cost, where the wall time also counts the waits for a core.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double median_of_three(const std::function<double()>& run) {
  double t[3] = {run(), run(), run()};
  std::sort(t, t + 3);
  return t[1];
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("load average %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
}

// The chain, then each of its stages alone at the same worker count (each the
// median of three runs, per minute of audio).
void whole_chain(const Stereo& mix, unsigned workers) {
  using namespace tavrik;
  const std::atomic<bool> go{false};
  auto loaded = stems::load_stem_model(std::filesystem::path(TAVRIK_STEM_MODELS) / "shares.onnx");
  if (!loaded) {
    std::printf("model: %s\n", loaded.error().c_str());
    return;
  }
  stems::StemModel instant;
  instant.stft = (*loaded)->stft;
  instant.network = std::make_shared<InstantNetwork>();
  const char* names[] = {"kick", "snare", "hat", "bass", "vocals", "other"};
  auto chain = [&](const stems::StemModel& model) {
    auto out = stems::separate_stems(model, mix.left, mix.right, kMixRate, workers, [](float) {}, go);
    std::vector<stems::StemTrack> tracks;
    for (std::size_t i = 0; i < out->size(); ++i) tracks.push_back({names[i], (*out)[i]});
    return stems::write_stems_file(kStemRate, tracks).size();
  };
  const double real_s = seconds_of([&] { chain(**loaded); });
  const double peak_mb = peak_rss_mb();
  const double per_minute = 60.0 / kSeconds;
  const double cpu_before_s = cpu_seconds();
  const double without_s = median_of_three([&] { return seconds_of([&] { chain(instant); }); });
  const double without_cpu_s = (cpu_seconds() - cpu_before_s) / 3.0;
  std::printf("whole chain with the test model, %u workers: %.3f s; without the network %.3f s per minute "
              "(%.3f s of processor time); the network %.3f s\n",
              workers, real_s, without_s * per_minute, without_cpu_s * per_minute, real_s - without_s);
  std::printf("peak RSS after the chain: %.0f MB\n", peak_mb);

  // The stages: the driver with a model run that only answers zeros, then with
  // the transforms around the instant network; the four sources brought to
  // 22.05 kHz; the drum split; the file image.
  const stems::ModelRun zeros = [](std::span<const float>, std::span<const float>) {
    return json::Result<std::vector<float>>(std::vector<float>(stems::kWaveOutValues));
  };
  const stems::ModelRun transformed = [&](std::span<const float> l, std::span<const float> r) {
    return stems::run_stem_model(instant, l, r);
  };
  json::Result<stems::Tracks> sources = json::Result<stems::Tracks>::failure("not run");
  const double driver_s = median_of_three([&] {
    return seconds_of([&] { sources = stems::separate_segments(mix.left, mix.right, workers, zeros, [](float) {}, go); });
  });
  const double with_transform_s = median_of_three([&] {
    return seconds_of(
        [&] { sources = stems::separate_segments(mix.left, mix.right, workers, transformed, [](float) {}, go); });
  });
  std::vector<std::span<const float>> views(sources->begin(), sources->end());
  stems::Tracks low;
  const double resample_s = median_of_three([&] {
    return seconds_of([&] { low = stems::resample_tracks(views, kMixRate, kStemRate, workers); });
  });
  stems::DrumStems drums;
  const double drums_s = median_of_three([&] {
    return seconds_of([&] { drums = stems::split_drums(low[0], kStemRate, workers); });
  });
  const double image_s = median_of_three([&] {
    return seconds_of([&] {
      const stems::StemTrack tracks[] = {{"kick", drums.kick}, {"snare", drums.snare}, {"hat", drums.hat},
                                         {"bass", low[1]},     {"vocals", low[3]},    {"other", low[2]}};
      (void)stems::write_stems_file(kStemRate, tracks);
    });
  });
  std::printf("  stages, per minute: transform %.3f s, driver %.3f s, resampling %.3f s, drum split %.3f s, "
              "file image %.3f s (sum %.3f s)\n",
              (with_transform_s - driver_s) * per_minute, driver_s * per_minute, resample_s * per_minute,
              drums_s * per_minute, image_s * per_minute,
              (with_transform_s + resample_s + drums_s + image_s) * per_minute);
}

long self_status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long v = -1;
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, std::strlen(field)) == 0) v = std::atol(line + std::strlen(field) + 1);
  if (f) std::fclose(f);
  return v;
}

// The stems worker's road for a long track in this process, with the
// transforms around a network that answers at once, since the test model's
// own runs would take an hour at this length: the track in memory as the
// decoder leaves it, then in scratch files, the windows, the drum split and
// the stems file written as they come. Peak memory (VmHWM) and time.
void long_chain(double seconds, unsigned workers) {
  using namespace tavrik;
  auto loaded = stems::load_stem_model(std::filesystem::path(TAVRIK_STEM_MODELS) / "shares.onnx");
  if (!loaded) return;
  stems::StemModel instant;
  instant.stft = (*loaded)->stft;
  instant.network = std::make_shared<InstantNetwork>();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrik-bench-stems-long-" + std::to_string(::getpid()));
  const std::filesystem::path folder = dir / "stems";
  const std::string id = "00000000000000ab";
  const auto t0 = std::chrono::steady_clock::now();
  Stereo mix = synth_mix(seconds);
  const long made_kib = self_status_kib("VmRSS");
  const std::size_t n = mix.left.size();
  const std::string_view names[] = {"kick", "snare", "hat", "bass", "vocals", "other"};
  StemsFileOut file;
  auto left = dsp::scratch_store(folder), right = dsp::scratch_store(folder), drums = dsp::scratch_store(folder),
       magnitudes = dsp::scratch_store(folder);
  const std::size_t frames = stems::stem_length(n, n, kMixRate);
  if (file.open(dir, id, kStemRate, names, frames) || !left || !right || !drums || !magnitudes) return;
  const auto t1 = std::chrono::steady_clock::now();
  (*left)->write(0, mix.left);
  (*right)->write(0, mix.right);
  mix = Stereo{};
  const stems::ModelChannels track(**left, n, **right, n, kMixRate);
  const std::atomic<bool> go{false};
  auto err = stems::separate_sources(stems::model_run_of(instant), track, workers, [](float) {}, go, **drums, file);
  const auto t2 = std::chrono::steady_clock::now();
  if (!err) err = stems::split_drum_stem(**drums, frames, workers, [](float) {}, **magnitudes, file);
  if (!err) err = file.finish();
  const auto t3 = std::chrono::steady_clock::now();
  auto s_of = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("%5.0f s track in this process, %u workers: %s; track made %.1f s (%.0f MiB), windows %.1f s, "
              "drum split and file %.1f s; peak %.0f MiB\n",
              seconds, workers, err ? err->c_str() : "stems written", s_of(t0, t1), made_kib / 1024.0, s_of(t1, t2),
              s_of(t2, t3), self_status_kib("VmHWM") / 1024.0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrik;
  if (argc > 1 && std::string(argv[1]) == "--program") return program_mode(argc - 2, argv + 2);
  if (argc > 2 && std::string(argv[1]) == "--long") {
    long_chain(std::atof(argv[2]), stems::separation_worker_count(std::thread::hardware_concurrency(), stems::total_memory_gib()));
    return 0;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("stems DSP, %.0f s of 44.1 kHz stereo, %u cores\n", kSeconds, cores);
  const Stereo mix = synth_mix();
  print_load("at the start");
  whole_chain(mix, 8);

  std::vector<float> left22, right22;
  const double resample_s = seconds_of([&] {
    std::thread other([&] { right22 = stems::resample_sinc(mix.right, kMixRate, kStemRate); });
    left22 = stems::resample_sinc(mix.left, kMixRate, kStemRate);
    other.join();
  });
  const double one_channel_s = seconds_of([&] { (void)stems::resample_sinc(mix.left, kMixRate, kStemRate); });
  std::printf("resample 44.1 -> 22.05 kHz: %.3f s for both channels at once, %.3f s for one\n", resample_s,
              one_channel_s);

  std::vector<float> mono(left22.size());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (left22[i] + right22[i]);
  stems::DrumStems drums;
  std::vector<unsigned> counts = {1, 2, 4, 8};
  if (cores != 8) counts.push_back(cores);
  double base_s = 0;
  for (unsigned threads : counts) {
    const double s = seconds_of([&] { drums = stems::split_drums(mono, kStemRate, threads); });
    if (threads == 1) base_s = s;
    std::printf("drum split, %2u threads: %.3f s per minute of audio (speed-up %.2f)\n", threads,
                s * 60.0 / kSeconds, base_s / s);
  }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrik-bench-stems-" + std::to_string(::getpid()));
  const std::string id = "00000000000000aa";
  const stems::StemTrack tracks[] = {{"kick", drums.kick}, {"snare", drums.snare}, {"hat", drums.hat},
                                     {"bass", left22},     {"vocals", right22},    {"other", mono}};
  std::string image;
  const double encode_s = seconds_of([&] { image = stems::write_stems_file(kStemRate, tracks); });
  std::optional<std::string> err;
  const double store_s = seconds_of([&] { err = store_stems_file(dir, id, image); });
  if (err) std::printf("store failed: %s\n", err->c_str());
  std::size_t read_samples = 0;
  const double read_s = seconds_of([&] {
    for (const char* name : {"kick", "snare", "hat", "bass", "vocals", "other"})
      read_samples += read_stem_samples(dir, id, name)->samples.size();
  });
  std::printf("stems file (%.1f MB): encode %.3f s, write and rename %.3f s, read all six stems %.3f s (%zu samples)\n",
              static_cast<double>(image.size()) / 1e6, encode_s, store_s, read_s, read_samples);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  print_load("at the end");
  return 0;
}
