// Decodes and analyses synthesised stereo tracks of 60, 240 and 600 s (drums
// at 128 BPM, bass and chords) encoded to mp3, printing the decode time, the
// time of each phase of the analysis and the peak memory. On the same decoded
// samples, in the same run, it runs the Queen Mary beat and bar tracker
// (detection function, TempoTrackV2, DownBeat) and prints the ratio of our
// analysis to it and to decoding alone.
//
// Times are CPU time of the whole process (every thread), so they are the
// one-core figures whatever the machine's other load; the analysis and the
// reference take turns three times and the least time of each is printed.
// Each length runs in a child process of its own, so that its peak memory
// (of the first round) is its own. bench/analysis/beside prints these figures
// beside a git revision's, with their ratios, from one run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../support/reference_beats.h"
#include "analysis/beat_tracker.h"
#include "analysis/chroma.h"
#include "analysis/downbeats.h"
#include "analysis/drum_hits.h"
#include "analysis/grid_fit.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "analysis/tempo.h"
#include "analysis/tempo_segments.h"
#include "analysis/wave.h"
#include "decode/decode.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"
#include "dsp/scratch_file.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr double kBpm = 128.0;
double kSeconds = 240.0;  // the length being measured
constexpr int kRounds = 3;

std::vector<float> synthesise() {
  const std::size_t n = static_cast<std::size_t>(kSeconds * kRate);
  std::vector<float> left(n, 0.0f), right(n, 0.0f);
  const double beat = 60.0 / kBpm;
  const double two_pi = 2.0 * std::numbers::pi;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);

  auto add = [&](double start, double len, auto&& voice, float pan) {
    const std::size_t a = static_cast<std::size_t>(start * kRate);
    const std::size_t b = std::min(n, static_cast<std::size_t>((start + len) * kRate));
    for (std::size_t i = a; i < b; ++i) {
      const float v = voice(double(i - a) / kRate);
      left[i] += v * (1.0f - pan);
      right[i] += v * (1.0f + pan);
    }
  };
  const double roots[4] = {55.0, 43.65, 65.41, 49.0};
  const int beats = static_cast<int>(kSeconds / beat);
  for (int k = 0; k < beats; ++k) {
    const double t = k * beat;
    add(t, 0.3, [&](double x) { return 0.8f * float(std::exp(-x / 0.12) * std::sin(two_pi * (50.0 * x + 70.0 * 0.04 * (1 - std::exp(-x / 0.04))))); }, 0.0f);
    if (k % 2 == 1)
      add(t, 0.2, [&](double x) { return float(std::exp(-x / 0.06)) * (0.35f * noise(rng) + 0.2f * float(std::sin(two_pi * 190.0 * x))); }, 0.1f);
    for (int h = 0; h < 2; ++h) {
      float prev = 0.0f;
      add(t + h * beat / 2, 0.06, [&](double x) {
        const float w = noise(rng);
        const float hp = w - prev;
        prev = w;
        return 0.08f * float(std::exp(-x / 0.015)) * hp;
      }, -0.3f);
    }
    const double root = roots[(k / 4) % 4];
    for (int h = 0; h < 2; ++h)
      add(t + h * beat / 2, beat / 2, [&](double x) { return 0.25f * float(std::exp(-x / 0.2) * std::sin(two_pi * root * x)); }, 0.0f);
    if (k % 4 == 0) {
      const double chord[3] = {root * 4, root * 4 * 1.26, root * 4 * 1.5};
      add(t, beat * 4, [&](double x) {
        double s = 0;
        for (double f : chord) s += std::sin(two_pi * f * x);
        return 0.05f * float(s * (1.0 - std::exp(-x / 0.05)));
      }, 0.2f);
    }
  }
  std::vector<float> out(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = std::clamp(left[i], -1.0f, 1.0f);
    out[2 * i + 1] = std::clamp(right[i], -1.0f, 1.0f);
  }
  return out;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// CPU milliseconds of the process, all threads together.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct CpuStart {
  double at = cpu_ms();
};
double since(CpuStart t0) { return cpu_ms() - t0.at; }

// The phase that ends at a progress report.
const char* phase_name(float p) {
  struct Point {
    float p;
    const char* name;
  };
  static const Point names[] = {{0.02f, "set-up"},
                                {0.22f, "spectrogram"},
                                {0.30f, "median split"},
                                {0.40f, "band onset envelopes"},
                                {0.50f, "tempo estimation"},
                                {0.70f, "drum, onset and bass hits, snare evidence"},
                                {0.80f, "beat grid"},
                                {0.88f, "chroma, bars"},
                                {0.93f, "sections"},
                                {1.0f, "hit list, events, waveform overview"}};
  for (const Point& n : names)
    if (n.p == p) return n.name;
  return "";
}

struct Reference {
  std::size_t beats = 0;
  std::size_t downbeats = 0;
  double bpm = 0.0;
};

Reference reference_tracker(const std::vector<float>& x, std::uint32_t rate) {
  const ReferenceBeats beats = reference_beats(x, rate);
  Reference r;
  r.beats = beats.beats_s.size();
  r.downbeats = beats.downbeats_s.size();
  if (r.beats > 1)
    r.bpm = 60.0 * static_cast<double>(r.beats - 1) / (beats.beats_s.back() - beats.beats_s.front());
  return r;
}

// Synthesises and encodes the track in a child process, so that its buffers
// do not count in this process's peak memory.
bool make_files(const std::filesystem::path& dir, const char* const* args, const char* const* names,
                std::size_t count) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const auto raw = dir / "track.f32";
    {
      const std::vector<float> pcm = synthesise();
      std::ofstream f(raw, std::ios::binary);
      f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * sizeof(float)));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto out = dir / (std::string("track.") + names[i]);
      const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 44100 -ac 2 -i '" +
                              raw.string() + "' " + args[i] + " '" + out.string() + "'";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
        _exit(1);
      }
    }
    std::filesystem::remove(raw);
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The beat-grid and bar stages one by one, on the inputs the earlier phases make.
void beat_stage_times(const tavrik::decode::DecodedMono& d, const tavrik::Analysis& a) {
  using namespace tavrik;
  const std::uint32_t r = d.sample_rate;
  const std::size_t hop = analysis_hop(r);
  const dsp::Spectrogram spec = analysis_spectrogram(d.samples, r);
  const BandEnvelopes env = band_envelopes(spec, analysis_percussive(spec), d.samples, hop);
  const TempoResult tempo = estimate_tempo_spans(env, r, hop, std::nullopt, 55.0, 215.0);
  const DrumHits drums = drum_hits(env, tempo.fps, dsp::design_and_filter(d.samples, r), spec);
  const double duration = double(d.samples.size()) / r;

  auto t0 = CpuStart{};
  const std::vector<double> candidates = track_beats(tempo.onset, tempo.spans, tempo.fps);
  const double track_ms = since(t0);
  t0 = CpuStart{};
  const std::vector<BeatAnchor> anchors = build_beat_anchors(drums.kicks, drums.onsets);
  const BeatGrid grid =
      tempo_segments_and_beats({tempo.spans, tempo.fps, duration, env.frame_db, drums.onsets, candidates, anchors});
  const double grid_ms = since(t0);
  t0 = CpuStart{};
  const Chroma chroma = compute_chroma(d.samples, r);
  const double chroma_ms = since(t0);
  t0 = CpuStart{};
  const std::vector<Beat> beats = assign_bars(grid.beats, grid.tempo, 4,
                                              {drums.kicks, drums.snares, env.kick_env, env.onset_env, env.frame_db,
                                               tempo.fps, chroma});
  const double bars_ms = since(t0);
  std::printf("  of which: beat tracker %.1f ms (%zu candidates), anchors and grid fit %.1f ms (%zu anchors),\n"
              "            chroma %.1f ms (%zu frames), bars %.1f ms (%zu beats)\n",
              track_ms, candidates.size(), grid_ms, anchors.size(), chroma_ms, chroma.rows.size(), bars_ms,
              beats.size());
  std::size_t downbeats = 0, on_grid = 0, on_chords = 0;
  for (const Beat& b : a.beats) {
    downbeats += b.n == 1;
    // The chords change every fourth beat from 0 s.
    on_chords += b.n == 1 && std::lround(b.t / (60.0 / kBpm)) % 4 == 0;
    const double k = std::round(b.t / (60.0 / kBpm));
    on_grid += std::fabs(b.t - k * 60.0 / kBpm) < 0.010;
  }
  std::printf("  result: %zu tempo segments, bpm %.3f, %zu beats (%zu within 10 ms of the drums), %zu downbeats "
              "(%zu on chord changes)\n",
              a.tempo.size(), a.bpm, a.beats.size(), on_grid, downbeats, on_chords);
  for (const TempoSeg& t : a.tempo)
    std::printf("    segment %.2f..%.2f s  %.3f BPM  grid %d  residual %.2f ms\n", t.start, t.end, t.bpm, t.grid ? 1 : 0,
                t.residualMs);
}

// The loudness curve and the waveform overview of the envelope phase, from
// the samples held and from a scratch file, as a long track's are read.
void level_stage_times(const tavrik::decode::DecodedMono& d) {
  using namespace tavrik;
  const std::uint32_t r = d.sample_rate;
  const std::size_t hop = analysis_hop(r);
  const dsp::Spectrogram spec = analysis_spectrogram(d.samples, r);
  const std::vector<float> log1000 = dsp::log_compressed(spec, 1000.0f);
  auto times = [&](const dsp::Samples& x, const char* where) {
    double loud_ms = 0.0, wave_ms = 0.0;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = CpuStart{};
      const std::vector<float> db = frame_loudness(x, hop, spec.n_frames);
      const double l = since(t0);
      t0 = CpuStart{};
      const Wave w = build_wave(x, r, &spec, x.in_memory() ? &log1000 : nullptr);
      const double v = since(t0);
      loud_ms = round == 0 ? l : std::min(loud_ms, l);
      wave_ms = round == 0 ? v : std::min(wave_ms, v);
      if (db.empty() || w.peak.empty()) std::printf("  (no levels)\n");
    }
    std::printf("  of which: loudness curve %.1f ms, waveform %.1f ms (%s)\n", loud_ms, wave_ms, where);
  };
  times(d.samples, "samples held");
  auto store = dsp::scratch_store(std::filesystem::temp_directory_path());
  if (!store) return;
  (*store)->write(0, d.samples);
  times(dsp::Samples(**store, d.samples.size()), "samples in a scratch file");
}

// One length: decode, analysis phase by phase, peak memory, the reference.
int measure(const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes = read_file(file);
  std::printf("\n%.0f s, mp3: %.1f MiB\n", kSeconds, double(bytes.size()) / (1024.0 * 1024.0));
  const auto t0 = CpuStart{};
  auto decoded = tavrik::decode::decode_mono(std::move(bytes), tavrik::decode::format_hint("mp3"));
  const double decode_ms = since(t0);
  if (!decoded) {
    std::fprintf(stderr, "decode failed: %s\n", decoded.error().c_str());
    return 1;
  }
  std::printf("  decode          %9.1f ms  (%zu samples, %u Hz, %zu channels)\n", decode_ms, decoded->samples.size(),
              decoded->sample_rate, decoded->channels);

  struct Point {
    float p;
    double ms, peak_mib;
  };
  // The analysis and the reference take turns kRounds times; the least of
  // each phase and of each whole is printed, the figure least disturbed by
  // the machine's other work.
  std::vector<Point> points;
  tavrik::Analysis a;
  double analyse_ms = 0.0, ref_ms = 0.0, peak = 0.0;
  Reference ref;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Point> now;
    const auto t1 = CpuStart{};
    tavrik::AnalyzeOptions opts;
    a = tavrik::analyze_track(*decoded, opts, [&](float p) { now.push_back({p, since(t1), peak_mib()}); });
    const double ms = since(t1);
    if (round == 0) peak = peak_mib();
    analyse_ms = round == 0 ? ms : std::min(analyse_ms, ms);
    double before = 0.0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const double phase = now[i].ms - before;
      before = now[i].ms;
      if (round == 0)
        points.push_back({now[i].p, phase, now[i].peak_mib});
      else
        points[i].ms = std::min(points[i].ms, phase);
    }
    const auto t3 = CpuStart{};
    ref = reference_tracker(decoded->samples, decoded->sample_rate);
    ref_ms = round == 0 ? since(t3) : std::min(ref_ms, since(t3));
  }
  for (const Point& pt : points)
    std::printf("  progress %.2f   +%7.1f ms  peak %6.1f MiB  %s\n", double(pt.p), pt.ms, pt.peak_mib,
                phase_name(pt.p));
  {
    const auto t2 = CpuStart{};
    const tavrik::dsp::FilterBank bank = tavrik::dsp::design_and_filter(decoded->samples, decoded->sample_rate);
    std::printf("  of which the filter bank of the hit phase alone: %.1f ms (%zu envelope values)\n", since(t2),
                bank.low_env.size());
  }
  level_stage_times(*decoded);
  if (kSeconds == 240.0) beat_stage_times(*decoded, a);
  std::printf("  analysis        %9.1f ms  (least of %d; tookMs %llu wall; %zu beats, %zu hits, %zu sections, %zu events)\n",
              analyse_ms, kRounds, static_cast<unsigned long long>(a.tookMs), a.beats.size(), a.hits.size(),
              a.sections.size(), a.events.size());
  std::printf("  peak memory     %9.1f MiB (decode and analysis; goal %s)\n", peak,
              kSeconds <= 240.0 ? "200 MB at 240 s" : "450 MB at 600 s");
  std::printf("  reference       %9.1f ms  (Queen Mary beat and bar tracker: %zu beats, %zu downbeats, %.1f BPM)\n",
              ref_ms, ref.beats, ref.downbeats, ref.bpm);
  std::printf("  ratio           %9.2f     (our analysis / reference; goal 1.0 or less)\n", analyse_ms / ref_ms);
  std::printf("  of decode       %9.2f x   (our analysis / decode; goal 4 or less)\n", analyse_ms / decode_ms);
  return 0;
}

}  // namespace

// Usage: tavrik_bench_analysis [SECONDS...]   (default: 60 240 600)
int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / ("tavrik-bench-analysis-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* names[] = {"mp3"};
  const char* args[] = {"-c:a libmp3lame -b:a 320k"};
  std::printf("tracks: stereo %u Hz, drums at %.0f BPM, bass and chords; CPU time of all threads\n", kRate, kBpm);
  std::vector<double> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
  if (lengths.empty()) lengths = {60.0, 240.0, 600.0};
  int status = 0;
  for (double seconds : lengths) {
    kSeconds = seconds;
    if (!make_files(dir, args, names, 1)) {
      status = 1;
      break;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      const int rc = measure(dir / "track.mp3");
      std::fflush(stdout);
      _exit(rc);
    }
    int child = 0;
    if (pid < 0 || waitpid(pid, &child, 0) != pid || !WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
