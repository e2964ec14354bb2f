// Writes the analysis of a fixed set of synthetic tracks, and compares two
// such sets, so that a faster build can be shown to give the same analysis.
//
//   tavrik_bench_analysis_compare write DIR         one <track>.json per track
//   tavrik_bench_analysis_compare compare DIR_A DIR_B
//
// "write" stores each analysis as its cache text with tookMs set to 0 (the
// only field that depends on the machine). "compare" calls a track identical
// when the two texts are the same bytes, the same when its tempo segments,
// beats, hits, sections and events agree within 1e-6 (seconds for times) and
// its waveform bytes are equal, and different otherwise; the exit code is 0
// only when no track differs. bench/analysis_compare/compare_builds runs both
// steps for a git revision against the current build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"

namespace {

namespace fs = std::filesystem;
using tavrik::Analysis;

// A small deterministic noise source, the same on every build and library.
struct Noise {
  std::uint32_t state;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) / 2147483648.0f - 1.0f;
  }
};

struct Voice {
  double start_s = 0.0;   // beat times from here on
  double end_s = 0.0;     // and before this
  double bpm = 120.0;
  bool swing = false;     // hats pushed late on the off-beats
};

// Drums (kick, snare on 2 and 4, hats), a bass line and held chords over the
// voices' stretches; silence elsewhere is exact digital silence.
std::vector<float> synthesise(std::uint32_t rate, double seconds, const std::vector<Voice>& voices, std::uint32_t seed) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> x(n, 0.0f);
  Noise noise{seed};
  const double two_pi = 2.0 * std::numbers::pi;
  auto add = [&](double at_s, double len_s, const std::function<float(double)>& v) {
    const auto a = static_cast<std::size_t>(at_s * rate);
    const auto b = std::min(n, static_cast<std::size_t>((at_s + len_s) * rate));
    for (std::size_t i = a; i < b; ++i) x[i] += v(static_cast<double>(i - a) / rate);
  };
  const double roots[4] = {55.0, 43.65, 65.41, 49.0};
  for (const Voice& voice : voices) {
    const double beat_s = 60.0 / voice.bpm;
    for (int k = 0; voice.start_s + k * beat_s < voice.end_s - 0.3; ++k) {
      const double t = voice.start_s + k * beat_s;
      add(t, 0.25, [&](double s) {
        return 0.7f * static_cast<float>(std::exp(-s / 0.1) *
                                         std::sin(two_pi * (48.0 * s + 2.8 * (1.0 - std::exp(-s / 0.04)))));
      });
      if (k % 2 == 1)
        add(t, 0.18, [&](double s) {
          return static_cast<float>(std::exp(-s / 0.05)) *
                 (0.3f * noise.next() + 0.15f * static_cast<float>(std::sin(two_pi * 190.0 * s)));
        });
      for (int h = 0; h < 2; ++h) {
        const double at = t + h * beat_s * (voice.swing ? 0.58 : 0.5);
        float prev = 0.0f;
        add(at, 0.05, [&](double s) {
          const float w = noise.next();
          const float hp = w - prev;
          prev = w;
          return 0.07f * static_cast<float>(std::exp(-s / 0.012)) * hp;
        });
      }
      const double root = roots[(k / 4) % 4];
      add(t, beat_s / 2, [&](double s) {
        return 0.2f * static_cast<float>(std::exp(-s / 0.2) * std::sin(two_pi * root * s));
      });
      if (k % 4 == 0)
        add(t, std::min(beat_s * 4, voice.end_s - t), [&](double s) {
          const double f[3] = {root * 4, root * 4 * 1.26, root * 4 * 1.5};
          double v = 0.0;
          for (double fi : f) v += std::sin(two_pi * fi * s);
          return 0.04f * static_cast<float>(v * (1.0 - std::exp(-s / 0.05)));
        });
    }
  }
  for (float& v : x) v = std::clamp(v, -1.0f, 1.0f);
  return x;
}

struct Track {
  const char* name;
  std::uint32_t rate;
  double seconds;
  std::vector<Voice> voices;
  unsigned beats_per_bar;
};

// Rates of 8, 22.05, 44.1 and 48 kHz; a tempo change; stretches and ends of
// digital silence, where filter tails run into denormal numbers; a track
// just long enough for the full analysis and one too short for it.
std::vector<Track> tracks() {
  return {
      {"drums_128_44k", 44100, 60.0, {{0.0, 60.0, 128.0, false}}, 4},
      {"tempo_change_44k", 44100, 80.0, {{0.0, 40.0, 120.0, false}, {40.0, 80.0, 140.0, false}}, 4},
      {"silence_gaps_48k", 48000, 70.0, {{2.0, 25.0, 100.0, false}, {31.0, 50.0, 100.0, false}, {52.0, 66.0, 100.0, true}}, 4},
      {"swing_174_22k", 22050, 45.0, {{0.0, 45.0, 174.0, true}}, 3},
      {"low_rate_8k", 8000, 30.0, {{1.0, 30.0, 90.0, false}}, 4},
      {"long_silent_ends_44k", 44100, 200.0, {{20.0, 170.0, 124.0, false}}, 4},
      {"two_seconds_44k", 44100, 2.0, {{0.0, 2.0, 128.0, false}}, 4},
      {"short_48k", 48000, 1.5, {{0.0, 1.5, 128.0, false}}, 4},
  };
}

int write_all(const fs::path& dir) {
  fs::create_directories(dir);
  for (const Track& t : tracks()) {
    tavrik::decode::DecodedMono audio;
    audio.samples = synthesise(t.rate, t.seconds, t.voices, 0x9e3779b9u ^ t.rate);
    audio.sample_rate = t.rate;
    tavrik::AnalyzeOptions options;
    options.beats_per_bar = static_cast<std::uint8_t>(t.beats_per_bar);
    Analysis a = tavrik::analyze_track(audio, options, nullptr);
    a.tookMs = 0;
    std::ofstream(dir / (std::string(t.name) + ".json"), std::ios::binary) << tavrik::write_analysis_json(a);
    std::printf("%-22s %zu beats, %zu hits, %zu sections, %zu events\n", t.name, a.beats.size(), a.hits.size(),
                a.sections.size(), a.events.size());
  }
  return 0;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Collects what differs between two records beyond the tolerance.
struct Diff {
  double tolerance = 1e-6;
  std::vector<std::string> notes;
  double largest = 0.0;

  void num(const std::string& what, double a, double b) {
    if (a == b || (std::isnan(a) && std::isnan(b))) return;
    const double d = std::fabs(a - b);
    largest = std::max(largest, d);
    if (!(d <= tolerance)) note(what + ": " + std::to_string(a) + " vs " + std::to_string(b));
  }
  void same(const std::string& what, bool equal) {
    if (!equal) note(what + " differs");
  }
  void note(std::string s) {
    if (notes.size() < 8) notes.push_back(std::move(s));
  }
  template <class T, class F>
  void list(const char* what, const std::vector<T>& a, const std::vector<T>& b, F&& each) {
    if (a.size() != b.size()) {
      note(std::string(what) + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " entries");
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) each(std::string(what) + "[" + std::to_string(i) + "]", a[i], b[i]);
  }
};

Diff compare_records(const Analysis& a, const Analysis& b) {
  Diff d;
  d.num("duration", a.duration, b.duration);
  d.same("sr", a.sr == b.sr);
  d.num("bpm", a.bpm, b.bpm);
  d.same("beatsPerBar", a.beatsPerBar == b.beatsPerBar);
  d.list("tempo", a.tempo, b.tempo, [&](const std::string& w, const auto& x, const auto& y) {
    d.num(w + ".start", x.start, y.start);
    d.num(w + ".end", x.end, y.end);
    d.num(w + ".bpm", x.bpm, y.bpm);
    d.same(w + ".grid", x.grid == y.grid);
    d.num(w + ".residualMs", x.residualMs, y.residualMs);
  });
  d.list("beats", a.beats, b.beats, [&](const std::string& w, const auto& x, const auto& y) {
    d.num(w + ".t", x.t, y.t);
    d.same(w + ".bar", x.bar == y.bar && x.n == y.n);
    d.num(w + ".s", x.s, y.s);
  });
  d.list("hits", a.hits, b.hits, [&](const std::string& w, const auto& x, const auto& y) {
    d.num(w + ".t", x.t, y.t);
    d.same(w + ".kind", x.kind == y.kind);
    d.num(w + ".s", x.s, y.s);
    d.num(w + ".a", x.a, y.a);
    d.num(w + ".p", x.p, y.p);
    d.num(w + ".b", x.b, y.b);
  });
  d.list("sections", a.sections, b.sections, [&](const std::string& w, const auto& x, const auto& y) {
    d.num(w + ".start", x.start, y.start);
    d.num(w + ".end", x.end, y.end);
    d.same(w + ".level", x.level == y.level && x.kind == y.kind);
    d.num(w + ".db", x.db, y.db);
  });
  d.list("events", a.events, b.events, [&](const std::string& w, const auto& x, const auto& y) {
    d.same(w + ".kind", x.kind == y.kind);
    d.num(w + ".start", x.start, y.start);
    d.num(w + ".end", x.end, y.end);
    d.num(w + ".s", x.s, y.s);
  });
  d.same("wave", a.wave == b.wave);
  d.same("vocals", a.vocals == b.vocals);
  return d;
}

int compare_all(const fs::path& dir_a, const fs::path& dir_b) {
  int different = 0;
  for (const Track& t : tracks()) {
    const std::string file = std::string(t.name) + ".json";
    const std::string ta = read_text(dir_a / file), tb = read_text(dir_b / file);
    if (!ta.empty() && ta == tb) {
      std::printf("%-22s identical (%zu bytes)\n", t.name, ta.size());
      continue;
    }
    auto ra = tavrik::read_analysis_json(ta);
    auto rb = tavrik::read_analysis_json(tb);
    if (!ra || !rb) {
      std::printf("%-22s DIFFERENT: %s does not read\n", t.name, !ra ? "the first" : "the second");
      ++different;
      continue;
    }
    const Diff d = compare_records(*ra, *rb);
    if (d.notes.empty()) {
      std::printf("%-22s same within 1e-6 (largest difference %.3g)\n", t.name, d.largest);
      continue;
    }
    ++different;
    std::printf("%-22s DIFFERENT\n", t.name);
    for (const std::string& n : d.notes) std::printf("    %s\n", n.c_str());
  }
  std::printf("%s\n", different == 0 ? "same analysis" : "the analyses differ");
  return different == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) return write_all(argv[2]);
  if (mode == "compare" && argc == 4) return compare_all(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s write DIR | compare DIR_A DIR_B\n", argv[0]);
  return 2;
}
