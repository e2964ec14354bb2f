#include "analysis/snare_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "analysis/drum_hits.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"
#include "json/de.h"

namespace tavrik {
namespace {

// Band energy window (see band_energy in the header).
constexpr double kEnergyWindow_s = 0.06;
constexpr double kWarmUp_s = 0.02;           // the filters settle before the hit
constexpr int kFewestEnergySamples = 8;      // a shorter window says nothing
constexpr double kLowPassMostOfRate = 0.45;  // the low-pass stays clear of Nyquist

// Second burst: the level of the 700-6,000 Hz band around a hit, in dB.
constexpr double kBurstBefore_s = 0.025;
constexpr double kBurstAfter_s = 0.05;
constexpr int kFewestBurstSamples = 64;
constexpr double kRmsWindow_s = 0.0025;
constexpr double kRmsStep_s = 0.0005;
constexpr double kPeakSpan_s = 0.006;   // the hit's peak lies within this of its time
constexpr double kScanStart_s = 0.003;  // the dip is looked for past the attack...
constexpr double kScanEnd_s = 0.032;    // ...and within a snare's first 32 ms
constexpr double kBurstLo_hz = 700.0, kBurstHi_hz = 6000.0;
constexpr double kSilentPeak_db = -90.0;      // no burst in silence
constexpr double kDipDepth_db = 4.5;          // the fall that opens a dip
constexpr double kReboundRise_db = 4.0;       // the rise out of the dip
constexpr double kReboundBelowPeak_db = 6.0;  // and the second burst comes near the first
constexpr double kAmplitudeDb = 20.0;         // dB of an amplitude ratio
constexpr double kLevelFloor = 0.000000001;   // keeps log10 finite on silence

constexpr std::size_t kDebugLineBytes = 160;  // ample for a debug line; a longer one is cut

// Kicks under a snare: those this strong and this close.
constexpr float kKickStrength = 0.15f;
constexpr double kLoneKickGap_s = 0.04;  // a lone kick has no snare this close
constexpr double kUnderSnare_s = 0.025;

// Over a kick the snare is scored by its bands against the nearest lone kicks of like strength.
constexpr double kSnareBodyLo_hz = 800.0, kSnareBodyHi_hz = 3500.0;
constexpr double kSnareTopLo_hz = 5000.0, kSnareTopHi_hz = 12000.0;
constexpr double kRefNearest_s = 0.1;      // not the kick itself
constexpr double kRefFarthest_s = 3.0;     // nor one from another part of the track
constexpr float kRefStrengthDiff = 0.35f;  // of like strength
constexpr int kMostRefKicks = 2;           // the nearest two
constexpr std::size_t kLeastSnaresApiece = 256;  // snares scored side by side in pieces of at least this many
constexpr double kBodyKept = 0.25;         // the body keeps a quarter even under a loud kick
constexpr double kEnergyFloor = 1e-12;
constexpr double kPowerDb = 10.0;  // dB of a power ratio
constexpr double kScoreLow_db = -40.0, kScoreHigh_db = 20.0;
constexpr float kKickScoreOffset = 3.0f, kKickScoreScale = 1.5f;  // score (v + 3) 1.5

// A snare free of kicks: low-mid flux against body flux, from the percussive part.
constexpr float kLowMidLo_hz = 150.0f, kLowMidHi_hz = 420.0f;
constexpr float kBodyLo_hz = 800.0f, kBodyHi_hz = 3500.0f;
constexpr float kFluxFloor = 1e-12f;
constexpr float kPowerDbF = 10.0f;
constexpr float kFreeScoreLow_db = -40.0f, kFreeScoreHigh_db = 20.0f;
constexpr float kFreeScoreOffset = 10.0f;  // score v + 10

// Sample index of a time, rounded, at most n.
std::size_t sample_at(double t, std::uint32_t r, std::size_t n) {
  return std::min(n, round_index(t * static_cast<double>(r)));
}

std::vector<float> band_passed(const dsp::Samples& x, std::size_t a, std::size_t b, const dsp::Biquad& hp,
                               const dsp::Biquad& lp) {
  std::vector<float> y;
  const float* from = x.read(a, b, y);
  if (x.in_memory()) y.assign(from, from + (b - a));
  dsp::biquad_forward_pair(y, hp, lp);
  return y;
}

double level_db(float v) { return kAmplitudeDb * std::log10(static_cast<double>(v) + kLevelFloor); }

}  // namespace

SnareFlux snare_flux(const dsp::Spectrogram& s, const std::vector<float>& percussive) {
  return {band_flux_curve(s, percussive, kLowMidLo_hz, kLowMidHi_hz),
          band_flux_curve(s, percussive, kBodyLo_hz, kBodyHi_hz)};
}

double band_energy(const dsp::Samples& x, std::uint32_t r, double lo, double hi, double t) {
  const std::size_t n = x.size();
  const std::size_t s0 = sample_at(t, r, n);
  const std::size_t s1 = sample_at(t + kEnergyWindow_s, r, n);
  const std::size_t sp = sample_at(t - kWarmUp_s, r, n);
  if (s1 <= s0 + kFewestEnergySamples) return 0.0;
  const double rate = static_cast<double>(r);
  const std::vector<float> y =
      band_passed(x, sp, s1, dsp::high_pass(lo, rate), dsp::low_pass(std::min(hi, kLowPassMostOfRate * rate), rate));
  double sum = 0.0;
  for (std::size_t i = s0 - sp; i < y.size(); ++i) {
    const double v = static_cast<double>(y[i]);
    sum += v * v;
  }
  return sum;
}

bool second_burst(const dsp::Samples& x, std::uint32_t r, double t) {
  const std::size_t n = x.size();
  const std::size_t s0 = sample_at(t - kBurstBefore_s, r, n);
  const std::size_t s1 = sample_at(t + kBurstAfter_s, r, n);
  if (s1 <= s0 + kFewestBurstSamples) return false;
  const double rate = static_cast<double>(r);
  const std::size_t window = std::max<std::size_t>(1, round_index(kRmsWindow_s * rate));
  const std::size_t step = std::max<std::size_t>(1, round_index(kRmsStep_s * rate));
  const std::size_t peak_span = trunc_index(kPeakSpan_s * rate);
  const std::size_t scan_start = trunc_index(kScanStart_s * rate);
  const std::size_t scan_end = trunc_index(kScanEnd_s * rate);

  const std::vector<float> env = dsp::moving_rms(
      band_passed(x, s0, s1, dsp::high_pass(kBurstLo_hz, rate), dsp::low_pass(kBurstHi_hz, rate)), window);
  const std::size_t len = env.size();
  const std::size_t c = sample_at(t, r, n) - s0;

  double peak = std::numeric_limits<double>::lowest();
  for (std::size_t k = c; k <= c + peak_span && k < len; k += step) peak = std::max(peak, level_db(env[k]));
  if (peak < kSilentPeak_db) return false;

  double running = peak;
  bool in_dip = false;
  double dip = std::numeric_limits<double>::max();
  const std::size_t last = std::min(len - 1, c + scan_end);
  for (std::size_t k = c + scan_start; k <= last; k += step) {
    const double v = level_db(env[k]);
    if (!in_dip) {
      if (v > running) {
        running = v;
      } else if (v < running - kDipDepth_db) {
        in_dip = true;
        dip = v;
      }
    } else if (v < dip) {
      dip = v;
    } else if (v > dip + kReboundRise_db && v > peak - kReboundBelowPeak_db) {
      return true;
    }
  }
  return false;
}

std::string snare_debug_line(double t, float s, bool kick, float score, bool bursts) {
  char buf[kDebugLineBytes];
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

std::vector<SnareEvidence> snare_evidence(const dsp::Samples& x, std::uint32_t r, double fps,
                                          const dsp::Spectrogram& s, const SnareFlux& flux,
                                          const std::vector<Hit>& kicks, const std::vector<Hit>& snares,
                                          bool debug) {
  std::vector<SnareEvidence> out;
  if (snares.empty()) return out;

  std::vector<const Hit*> lone_kicks;
  for (const Hit& k : kicks) {
    if (!(k.s >= kKickStrength)) continue;
    const auto it = first_hit_from(snares, k.t - kLoneKickGap_s);
    if (it == snares.end() || it->t > k.t + kLoneKickGap_s) lone_kicks.push_back(&k);
  }
  // A lone kick serves as a reference to the snares of some seconds around
  // it: its band energies are measured once for a piece of the snares, when
  // first asked for. Each snare's evidence reads nothing of the others', so
  // the snares go in pieces side by side.
  struct RefEnergies {
    bool measured = false;
    double body = 0.0, top = 0.0;
  };
  out.resize(snares.size());
  std::vector<std::uint8_t> under_kick(snares.size());  // for the debug lines
  auto evidence_of = [&](const Hit& sn, std::vector<RefEnergies>& ref_energies, std::uint8_t& kicked) {
    auto energies_of = [&](std::size_t i) -> const RefEnergies& {
      RefEnergies& e = ref_energies[i];
      if (!e.measured) {
        e.body = band_energy(x, r, kSnareBodyLo_hz, kSnareBodyHi_hz, lone_kicks[i]->t);
        e.top = band_energy(x, r, kSnareTopLo_hz, kSnareTopHi_hz, lone_kicks[i]->t);
        e.measured = true;
      }
      return e;
    };
    dsp::stop_point();
    const double t = sn.t;
    SnareEvidence ev;
    ev.bursts = second_burst(x, r, t);

    const Hit* kick = nullptr;
    for (auto it = first_hit_from(kicks, t - kUnderSnare_s); it != kicks.end() && it->t <= t + kUnderSnare_s; ++it)
      if (it->s >= kKickStrength) {
        kick = &*it;
        break;
      }
    kicked = kick != nullptr;

    if (kick) {
      const double lo = band_energy(x, r, kSnareBodyLo_hz, kSnareBodyHi_hz, t);
      const double hi = band_energy(x, r, kSnareTopLo_hz, kSnareTopHi_hz, t);
      // The lone kicks are in time order: only those near enough (with a
      // second to spare against rounding) are looked at.
      std::vector<std::size_t> refs;
      const double reach = kRefFarthest_s + 1.0;
      const auto from = std::lower_bound(lone_kicks.begin(), lone_kicks.end(), t - reach,
                                         [](const Hit* k, double v) { return k->t < v; });
      for (auto it = from; it != lone_kicks.end() && (*it)->t <= t + reach; ++it) {
        const Hit* k = *it;
        const double dist = std::fabs(k->t - t);
        if (dist > kRefNearest_s && dist < kRefFarthest_s && std::fabs(k->s - kick->s) <= kRefStrengthDiff)
          refs.push_back(static_cast<std::size_t>(it - lone_kicks.begin()));
      }
      std::stable_sort(refs.begin(), refs.end(), [&](std::size_t a, std::size_t b) {
        return std::fabs(lone_kicks[a]->t - t) < std::fabs(lone_kicks[b]->t - t);
      });
      if (refs.size() > kMostRefKicks) refs.resize(kMostRefKicks);
      double ml = 0.0, mh = 0.0;
      if (!refs.empty()) {
        for (const std::size_t k : refs) {
          const RefEnergies& e = energies_of(k);
          ml += e.body;
          mh += e.top;
        }
        ml /= static_cast<double>(refs.size());
        mh /= static_cast<double>(refs.size());
      }
      const double hr = std::max(0.0, hi - mh);
      const double lr = std::max(kBodyKept * lo, lo - ml);
      const double v =
          std::clamp(kPowerDb * std::log10((hr + kEnergyFloor) / (lr + kEnergyFloor)), kScoreLow_db, kScoreHigh_db);
      ev.score = (static_cast<float>(v) + kKickScoreOffset) * kKickScoreScale;
    } else {
      const std::size_t f = hit_frame(t, fps, s.n_frames);
      const float a = f < flux.low_mid.size() ? flux.low_mid[f] : 0.0f;
      const float b = f < flux.body.size() ? flux.body[f] : 0.0f;
      const float v =
          std::clamp(kPowerDbF * std::log10((a + kFluxFloor) / (b + kFluxFloor)), kFreeScoreLow_db, kFreeScoreHigh_db);
      ev.score = v + kFreeScoreOffset;
    }
    return ev;
  };
  const std::size_t pieces =
      std::min(dsp::parallel_width(), (snares.size() + kLeastSnaresApiece - 1) / kLeastSnaresApiece);
  dsp::parallel_tasks(pieces, [&](std::size_t p) {
    std::vector<RefEnergies> ref_energies(lone_kicks.size());
    for (std::size_t k = snares.size() * p / pieces, end = snares.size() * (p + 1) / pieces; k < end; ++k)
      out[k] = evidence_of(snares[k], ref_energies, under_kick[k]);
  });
  if (debug)
    for (std::size_t k = 0; k < snares.size(); ++k) {
      const std::string line = snare_debug_line(snares[k].t, snares[k].s, under_kick[k] != 0, out[k].score, out[k].bursts);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  return out;
}

}  // namespace tavrik
