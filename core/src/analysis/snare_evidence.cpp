#include "analysis/snare_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "analysis/drum_hits.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "json/de.h"

namespace tavrik {
namespace {

// Sample index of a time, rounded, at most n.
std::size_t sample_at(double t, std::uint32_t r, std::size_t n) {
  return std::min(n, round_index(t * static_cast<double>(r)));
}

std::vector<float> band_passed(const std::vector<float>& x, std::size_t a, std::size_t b, const dsp::Biquad& hp,
                               const dsp::Biquad& lp) {
  std::vector<float> y(x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b));
  dsp::biquad_forward(y, hp);
  dsp::biquad_forward(y, lp);
  return y;
}

double level_db(float v) { return 20.0 * std::log10(static_cast<double>(v) + 0.000000001); }

}  // namespace

double band_energy(const std::vector<float>& x, std::uint32_t r, double lo, double hi, double t) {
  const std::size_t n = x.size();
  const std::size_t s0 = sample_at(t, r, n);
  const std::size_t s1 = sample_at(t + 0.06, r, n);
  const std::size_t sp = sample_at(t - 0.02, r, n);
  if (s1 <= s0 + 8) return 0.0;
  const double rate = static_cast<double>(r);
  const std::vector<float> y =
      band_passed(x, sp, s1, dsp::high_pass(lo, rate), dsp::low_pass(std::min(hi, 0.45 * rate), rate));
  double sum = 0.0;
  for (std::size_t i = s0 - sp; i < y.size(); ++i) {
    const double v = static_cast<double>(y[i]);
    sum += v * v;
  }
  return sum;
}

bool second_burst(const std::vector<float>& x, std::uint32_t r, double t) {
  const std::size_t n = x.size();
  const std::size_t s0 = sample_at(t - 0.025, r, n);
  const std::size_t s1 = sample_at(t + 0.05, r, n);
  if (s1 <= s0 + 64) return false;
  const double rate = static_cast<double>(r);
  const std::size_t window = std::max<std::size_t>(1, round_index(0.0025 * rate));
  const std::size_t step = std::max<std::size_t>(1, round_index(0.0005 * rate));
  const std::size_t peak_span = trunc_index(0.006 * rate);
  const std::size_t scan_start = trunc_index(0.003 * rate);
  const std::size_t scan_end = trunc_index(0.032 * rate);

  const std::vector<float> env =
      dsp::moving_rms(band_passed(x, s0, s1, dsp::high_pass(700.0, rate), dsp::low_pass(6000.0, rate)), window);
  const std::size_t len = env.size();
  const std::size_t c = sample_at(t, r, n) - s0;

  double peak = std::numeric_limits<double>::lowest();
  for (std::size_t k = c; k <= c + peak_span && k < len; k += step) peak = std::max(peak, level_db(env[k]));
  if (peak < -90.0) return false;

  double running = peak;
  bool in_dip = false;
  double dip = std::numeric_limits<double>::max();
  const std::size_t last = std::min(len - 1, c + scan_end);
  for (std::size_t k = c + scan_start; k <= last; k += step) {
    const double v = level_db(env[k]);
    if (!in_dip) {
      if (v > running) {
        running = v;
      } else if (v < running - 4.5) {
        in_dip = true;
        dip = v;
      }
    } else if (v < dip) {
      dip = v;
    } else if (v > dip + 4.0 && v > peak - 6.0) {
      return true;
    }
  }
  return false;
}

std::string snare_debug_line(double t, float s, bool kick, float score, bool bursts) {
  char buf[160];
  const int len = std::snprintf(buf, sizeof buf, "snare-band %.3f  s %.2f  kick %s  score %6.1f  bursts %s\n", t,
                                static_cast<double>(s), kick ? "true" : "false", static_cast<double>(score),
                                bursts ? "true" : "false");
  if (len < 0) return {};
  return std::string(buf, std::min(static_cast<std::size_t>(len), sizeof buf - 1));
}

bool snare_debug_enabled() {
  const char* v = std::getenv("TAVRIK_DEBUG");
  return v != nullptr && json::valid_utf8(v);
}

std::vector<SnareEvidence> snare_evidence(const std::vector<float>& x, std::uint32_t r, double fps,
                                          const dsp::Spectrogram& s, const std::vector<float>& percussive,
                                          const std::vector<Hit>& kicks, const std::vector<Hit>& snares,
                                          bool debug) {
  std::vector<SnareEvidence> out;
  if (snares.empty()) return out;
  out.reserve(snares.size());

  std::vector<const Hit*> lone_kicks;
  for (const Hit& k : kicks) {
    if (!(k.s >= 0.15f)) continue;
    const auto it = first_hit_from(snares, k.t - 0.04);
    if (it == snares.end() || it->t > k.t + 0.04) lone_kicks.push_back(&k);
  }

  for (const Hit& sn : snares) {
    const double t = sn.t;
    SnareEvidence ev;
    ev.bursts = second_burst(x, r, t);

    const Hit* kick = nullptr;
    for (auto it = first_hit_from(kicks, t - 0.025); it != kicks.end() && it->t <= t + 0.025; ++it)
      if (it->s >= 0.15f) {
        kick = &*it;
        break;
      }

    if (kick) {
      const double lo = band_energy(x, r, 800.0, 3500.0, t);
      const double hi = band_energy(x, r, 5000.0, 12000.0, t);
      std::vector<const Hit*> refs;
      for (const Hit* k : lone_kicks) {
        const double dist = std::fabs(k->t - t);
        if (dist > 0.1 && dist < 3.0 && std::fabs(k->s - kick->s) <= 0.35f) refs.push_back(k);
      }
      std::stable_sort(refs.begin(), refs.end(),
                       [t](const Hit* a, const Hit* b) { return std::fabs(a->t - t) < std::fabs(b->t - t); });
      if (refs.size() > 2) refs.resize(2);
      double ml = 0.0, mh = 0.0;
      if (!refs.empty()) {
        for (const Hit* k : refs) {
          ml += band_energy(x, r, 800.0, 3500.0, k->t);
          mh += band_energy(x, r, 5000.0, 12000.0, k->t);
        }
        ml /= static_cast<double>(refs.size());
        mh /= static_cast<double>(refs.size());
      }
      const double hr = std::max(0.0, hi - mh);
      const double lr = std::max(0.25 * lo, lo - ml);
      const double v = std::clamp(10.0 * std::log10((hr + 1e-12) / (lr + 1e-12)), -40.0, 20.0);
      ev.score = (static_cast<float>(v) + 3.0f) * 1.5f;
    } else {
      const std::size_t f = hit_frame(t, fps, s.n_frames);
      const float a = band_flux(s, percussive, 150.0f, 420.0f, f);
      const float b = band_flux(s, percussive, 800.0f, 3500.0f, f);
      const float v = std::clamp(10.0f * std::log10((a + 1e-12f) / (b + 1e-12f)), -40.0f, 20.0f);
      ev.score = v + 10.0f;
    }

    if (debug) {
      const std::string line = snare_debug_line(t, sn.s, kick != nullptr, ev.score, ev.bursts);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    out.push_back(ev);
  }
  return out;
}

}  // namespace tavrik
