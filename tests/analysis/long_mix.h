#pragma once
// A DJ mix made of rendered grooves at known tempi, each part crossfaded into
// the next, with its tempo map and beats, and the scores of an analysis
// against them: the share of time whose tempo is within 4 % and the beat F.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "analysis/analysis.h"
#include "synth.h"

namespace synth {

struct MixPart {
  double bpm;
  double seconds;  // from its start to the next part's start
};

struct Mix {
  std::vector<float> x;
  std::uint32_t rate = 22050;
  std::vector<double> starts;  // each part's start, seconds; then the end
  std::vector<double> bpms;    // each part's tempo
  std::vector<double> beats;   // the beats heard: each part's until the middle of its crossfade
};

// Kick and bass on the beat, snares on 2 and 4, hats on the eighths; the
// slow and fast parts play as a breakbeat and a half-time groove do, so the
// comb sees the same lags a DJ mix gives it. Each part has its own timbre.
inline void mix_groove(Track& tr, double bpm, double from, double to, std::size_t part) {
  const double period = 60.0 / bpm;
  const float tone = 45.0f + 5.0f * static_cast<float>(part % 5);
  const bool broken = bpm >= 160.0 || bpm < 100.0;
  for (double bar = from; bar < to - 0.3; bar += 4 * period) {
    for (int beat = 0; beat < 4; ++beat) {
      const double t = bar + beat * period;
      if (t > to - 0.3) break;
      const auto seed = static_cast<unsigned>(t * 1000);
      const bool kick = !broken || beat == 0 || beat == 2;
      if (kick) tr.kick(t, 0.7f);
      if (beat % 2 == 1) tr.snare(t, 0.45f, seed);
      tr.hat(t, 0.2f, seed);
      if (t + period / 2 < to - 0.3) tr.hat(t + period / 2, 0.12f, seed + 1);
      if (broken && beat == 2) tr.kick(t + period / 2, 0.5f);
      tr.bass(t, tone * (beat == 2 ? 1.5 : 1.0), period * 0.45, 0.12f);
    }
  }
}

// The parts one after another, each fading into the next over `fade_s`,
// handed to `write(const float*, count)` in order a part at a time, so that a
// mix of hours is never held whole. The mix's record has no samples.
template <class Write>
Mix render_mix_to(const std::vector<MixPart>& parts, std::uint32_t rate, double fade_s, Write write) {
  Mix m;
  m.rate = rate;
  const auto fade = static_cast<std::size_t>(std::llround(fade_s * rate));
  std::vector<float> tail;  // the previous part's fade-out, still to be mixed in
  double at = 0.0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const auto body = static_cast<std::size_t>(std::llround(parts[i].seconds * rate));
    Track part(static_cast<double>(body + (last ? 0 : fade)) / rate, rate);
    mix_groove(part, parts[i].bpm, 0.1, static_cast<double>(part.x.size()) / rate, i);
    for (std::size_t k = 0; k < part.x.size(); ++k) {
      const std::size_t left = part.x.size() - k;
      double gain = 1.0;
      if (i > 0 && k < fade) gain = static_cast<double>(k) / static_cast<double>(fade);
      if (!last && left <= fade) gain = std::min(gain, static_cast<double>(left) / static_cast<double>(fade));
      part.x[k] *= static_cast<float>(gain);
      if (k < tail.size()) part.x[k] += tail[k];
    }
    const std::size_t keep = last ? part.x.size() : part.x.size() - fade;
    write(part.x.data(), keep);
    tail.assign(part.x.begin() + static_cast<std::ptrdiff_t>(keep), part.x.end());
    m.starts.push_back(at);
    m.bpms.push_back(parts[i].bpm);
    const double end = at + static_cast<double>(part.x.size()) / rate;
    const double heard_from = i == 0 ? 0.0 : at + fade_s / 2, heard_to = at + parts[i].seconds + fade_s / 2;
    for (double t = at + 0.1; t < end - 0.3; t += 60.0 / parts[i].bpm)
      if (t >= heard_from && t < heard_to) m.beats.push_back(t);
    at += static_cast<double>(body) / rate;
  }
  m.starts.push_back(at);
  return m;
}

inline Mix render_mix(const std::vector<MixPart>& parts, std::uint32_t rate, double fade_s) {
  std::vector<float> x;
  Mix m = render_mix_to(parts, rate, fade_s, [&](const float* p, std::size_t n) { x.insert(x.end(), p, p + n); });
  m.x = std::move(x);
  return m;
}

// The tempo the mix has at time t: the part heard then.
inline double mix_bpm_at(const Mix& m, double t, double fade_s) {
  std::size_t i = 0;
  while (i + 1 < m.bpms.size() && t >= m.starts[i + 1] + fade_s / 2) ++i;
  return m.bpms[i];
}

// The share of whole seconds, crossfades left out, whose tempo segment's BPM
// lies within 4 % of the part heard.
inline double tempo_share(const Mix& m, const std::vector<tavrik::TempoSeg>& tempo, double fade_s) {
  std::size_t right = 0, counted = 0;
  for (double t = 0.5; t < m.starts.back(); t += 1.0) {
    bool fading = false;
    for (std::size_t i = 1; i + 1 < m.starts.size(); ++i)
      if (std::fabs(t - (m.starts[i] + fade_s / 2)) < fade_s) fading = true;
    if (fading) continue;
    ++counted;
    for (const tavrik::TempoSeg& s : tempo)
      if (t >= s.start && t < s.end && std::fabs(s.bpm / mix_bpm_at(m, t, fade_s) - 1.0) <= 0.04) ++right;
  }
  return counted == 0 ? 0.0 : static_cast<double>(right) / static_cast<double>(counted);
}

// Beat F within 70 ms, one-to-one, the first 5 s left out.
inline double beat_f(const std::vector<double>& truth, const std::vector<double>& found) {
  std::vector<double> a, b;
  for (double t : truth)
    if (t >= 5.0) a.push_back(t);
  for (double t : found)
    if (t >= 5.0) b.push_back(t);
  std::size_t i = 0, j = 0, hit = 0;
  while (i < a.size() && j < b.size()) {
    if (std::fabs(a[i] - b[j]) <= 0.07) {
      ++hit, ++i, ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  if (a.empty() || b.empty()) return 0.0;
  const double p = static_cast<double>(hit) / static_cast<double>(b.size());
  const double r = static_cast<double>(hit) / static_cast<double>(a.size());
  return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
}

// The tempo changes the analysis made: its segment starts after the first,
// between segments whose BPM differs by more than 0.5 %.
inline std::vector<double> tempo_changes(const std::vector<tavrik::TempoSeg>& tempo) {
  std::vector<double> out;
  for (std::size_t i = 1; i < tempo.size(); ++i)
    if (std::fabs(tempo[i].bpm / tempo[i - 1].bpm - 1.0) > 0.005) out.push_back(tempo[i].start);
  return out;
}

}  // namespace synth
