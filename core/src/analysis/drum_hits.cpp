#include "analysis/drum_hits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/toolkit.h"
#include "dsp/lanes.h"
#include "dsp/parallel.h"

namespace tavrik {
namespace {

// Band flux windows, in frames from j (see band_flux in the header).
constexpr std::size_t kLanes = sizeof(dsp::Lanes) / sizeof(float);
constexpr std::size_t kPeaksPerChunk = 512;  // peaks refined on one thread at least
constexpr int kFluxFewestFrames = 16;     // below this the windows do not fit
constexpr int kBeforeFarFrames = 14;      // the before window starts here...
constexpr int kBeforeNearFrames = 5;      // ...and ends here, clear of the attack
constexpr int kAfterLastFrame = 9;        // the after window holds ten frames
constexpr double kFlatCurvature = 1e-12;  // a flatter peak has no parabolic offset

// Peak-picking windows, in seconds (see PeakWindows).
constexpr double kPeakMaxWindow_s = 0.03;
constexpr double kPeakPreAvg_s = 0.1;
constexpr double kPeakPostAvg_s = 0.07;

// Candidate selection: the level the candidates are measured against.
constexpr double kCandidatePercentile = 0.9;
constexpr float kSelectFraction = 0.1f;  // kicks and hats: a tenth of the track's level
constexpr int kSnareNeighbours = 12;     // snares and kicks: against the level of their neighbourhood
// A bass note's low rise is a fifth to a tenth of the kicks' around it (-7 to
// -10 dB); a kick's is within a few dB of its neighbours'. Measured against
// the neighbourhood, a quiet passage keeps its own kicks.
constexpr float kKickLocalFraction = 0.3f;
constexpr float kSnareLocalFraction = 0.03f;
constexpr float kSnareTrackFraction = 0.01f;  // and never far below the track's level
constexpr double kKickPastPeakFrame_s = 0.006;  // latest refined kick time after its band's peak frame

// Flux bands in Hz.
constexpr float kKickLo_hz = 30.0f, kKickHi_hz = 135.0f;       // kick body
constexpr float kLowMidLo_hz = 150.0f, kLowMidHi_hz = 330.0f;  // bass and toms, to tell a kick from them
constexpr float kMidLo_hz = 800.0f, kMidHi_hz = 3000.0f;       // snare body
constexpr float kCrackLo_hz = 1500.0f, kCrackHi_hz = 8000.0f;  // snare crack
constexpr float kHatLo_hz = 6000.0f, kHatHi_hz = 16000.0f;     // hat and cymbal

// A snare needs some mid energy beside its low part, or a crack well above a kick's.
constexpr float kSnareMidOverLow = 0.003f;
constexpr float kSnareCrackOverKick = 2.5f;
// A hat needs some top beside the rest, or a top well above a kick's.
constexpr float kHatTopOverRest = 0.002f;
constexpr float kHatTopOverKick = 1.8f;

// Kick references: only clear kicks with a real low rise count, and enough of them.
constexpr float kRefKickStrength = 0.25f;
constexpr float kSilentFlux = 1e-12f;
constexpr int kFewestRefKicks = 8;
constexpr double kRefPercentile = 0.25;  // a low quartile: a plain kick, not its brightest

// Hat pruning: a hat this close to a strong snare is its echo unless its top stands out.
constexpr float kStrongSnare = 0.45f;
constexpr int kFewestStrongSnares = 6;
constexpr double kEchoWindow_s = 0.015;

// Peak-picking per kind: threshold, delta (envelope units) and wait (frames).
constexpr float kKickSnareThreshold = 0.1f, kKickSnareDelta = 0.05f;
constexpr int kKickSnareWaitFrames = 9;
constexpr float kHatThreshold = 0.08f, kHatDelta = 0.04f;
constexpr int kHatWaitFrames = 6;
constexpr float kOnsetDelta = 0.04f, kOnsetThreshold = 0.07f;
constexpr int kOnsetWaitFrames = 8;

}  // namespace

namespace {

// Band row's rise at frame j, j < T: the square of its largest value over
// [j, j + kAfterLastFrame] less that of its smallest over
// [j - kBeforeFarFrames, j - kBeforeNearFrames], the windows cut at the ends.
float band_rise(const float* row, std::size_t T, std::size_t j) {
  const std::size_t b0 = j >= kBeforeFarFrames ? j - kBeforeFarFrames : 0;
  const std::size_t b1 = j >= kBeforeNearFrames ? j - kBeforeNearFrames : 0;
  const std::size_t a1 = std::min(j + kAfterLastFrame, T - 1);
  float before = std::numeric_limits<float>::max();
  for (std::size_t t = b0; t <= b1; ++t) before = std::min(before, row[t]);
  float after = 0.0f;
  for (std::size_t t = j; t <= a1; ++t) after = std::max(after, row[t]);
  return after * after - before * before;
}

bool flux_fits(const dsp::Spectrogram& s, const std::vector<float>& V) {
  return s.n_frames >= kFluxFewestFrames && !s.centres.empty() && V.size() >= s.centres.size() * s.n_frames;
}

}  // namespace

float band_flux(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi, std::size_t j) {
  const std::size_t T = s.n_frames;
  if (!flux_fits(s, V) || j >= T) return 0.0f;
  const dsp::BandRange range = dsp::band_range(s.centres, lo, hi);
  float sum = 0.0f;
  for (std::size_t k = range.first; k < range.last; ++k) {
    const float d = band_rise(V.data() + k * T, T, j);
    if (d > 0.0f) sum += d;
  }
  return sum;
}

std::vector<float> band_flux_at(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi,
                                const std::vector<std::size_t>& frames) {
  const std::size_t T = s.n_frames;
  std::vector<float> out(frames.size(), 0.0f);
  if (!flux_fits(s, V)) return out;
  const dsp::BandRange range = dsp::band_range(s.centres, lo, hi);
  // A band at a time along its row, each frame's sum adding the bands in
  // band_flux's order.
  for (std::size_t k = range.first; k < range.last; ++k) {
    const float* row = V.data() + k * T;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] >= T) continue;
      const float d = band_rise(row, T, frames[i]);
      if (d > 0.0f) out[i] += d;
    }
  }
  return out;
}

std::vector<float> band_flux_curve(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi) {
  const std::size_t T = s.n_frames;
  std::vector<float> out(T, 0.0f);
  if (!flux_fits(s, V)) return out;
  const dsp::BandRange range = dsp::band_range(s.centres, lo, hi);
  // Where both windows hold all their ten frames, four frames go at a time;
  // the frames near either end take band_flux's windows one by one. A band
  // adds nothing where its rise is not positive, and the bands add in
  // band_flux's order, so the sums are the same.
  constexpr std::size_t kFar = kBeforeFarFrames, kNear = kBeforeNearFrames, kLast = kAfterLastFrame;
  using dsp::Lanes;
  using dsp::load_lanes;
  const Lanes zero{};
  float* const out_at = out.data();  // the vector stores would have out's own pointer read again
  for (std::size_t k = range.first; k < range.last; ++k) {
    const float* row = V.data() + k * T;
    std::size_t j = kFar;
    for (; j + kLanes + kLast <= T; j += kLanes) {
      Lanes before = load_lanes(row + j - kFar), after = zero;
      for (std::size_t m = 1; m <= kFar - kNear; ++m) {
        const Lanes v = load_lanes(row + j - kFar + m);
        before = v < before ? v : before;
      }
      for (std::size_t m = 0; m <= kLast; ++m) {
        const Lanes v = load_lanes(row + j + m);
        after = after < v ? v : after;
      }
      const Lanes d = after * after - before * before;
      dsp::store_lanes(out_at + j, load_lanes(out_at + j) + (d > zero ? d : zero));
    }
    // The frames before kFar and from j on.
    for (std::size_t f = 0; f < T; f = f + 1 == kFar ? j : f + 1) {
      const float d = band_rise(row, T, f);
      out[f] += d > 0.0f ? d : 0.0f;
    }
  }
  return out;
}

std::size_t hit_frame(double t, double fps, std::size_t T) {
  if (T == 0) return 0;
  const std::size_t f = round_index(t * fps);
  return f >= T - 1 ? T - 1 : f + 1;
}

double subframe_offset(const std::vector<float>& E, std::size_t j) {
  if (j == 0 || j + 1 >= E.size()) return 0.0;
  const double ym = E[j - 1], y0 = E[j], yp = E[j + 1];
  const double den = ym - 2.0 * y0 + yp;
  if (std::fabs(den) < kFlatCurvature) return 0.0;
  return std::clamp(0.5 * (ym - yp) / den, -0.5, 0.5);
}

PeakWindows peak_windows(double fps) {
  return {round_index(kPeakMaxWindow_s * fps), round_index(kPeakPreAvg_s * fps), round_index(kPeakPostAvg_s * fps)};
}

std::vector<std::size_t> next_strong_candidate(const std::vector<PeakCandidate>& candidates, HitKind kind) {
  std::vector<const PeakCandidate*> passed;
  std::vector<float> values;
  for (const PeakCandidate& c : candidates)
    if (c.passed) {
      passed.push_back(&c);
      values.push_back(c.value);
    }
  const float P = dsp::percentile(values, kCandidatePercentile);
  const float g = kSelectFraction * P;
  std::vector<std::size_t> out;
  const std::size_t n = passed.size();
  std::vector<float> near;
  for (std::size_t i = 0; i < n; ++i) {
    const PeakCandidate& c = *passed[i];
    if (kind == HitKind::Hat) {
      if (c.value >= g) out.push_back(c.frame);
      continue;
    }
    // The twelve passed candidates nearest to c, c included; ties go left.
    near.assign(1, c.value);
    std::size_t left = i, right = i + 1;
    while (near.size() < kSnareNeighbours && (left > 0 || right < n)) {
      bool take_right;
      if (left == 0)
        take_right = true;
      else if (right >= n)
        take_right = false;
      else
        take_right = passed[right]->frame - c.frame < c.frame - passed[left - 1]->frame;
      if (take_right)
        near.push_back(passed[right++]->value);
      else
        near.push_back(passed[--left]->value);
    }
    const float Pc = dsp::percentile(near, kCandidatePercentile);
    const bool snare = kind == HitKind::Snare;
    const float local = (snare ? kSnareLocalFraction : kKickLocalFraction) * Pc;
    const float track = snare ? kSnareTrackFraction * P : g;
    if (c.value >= std::max(local, track)) out.push_back(c.frame);
  }
  return out;
}

std::vector<Hit> hits_at_peaks(const std::vector<float>& E, const std::vector<std::size_t>& frames, double fps,
                               HitKind kind, const dsp::FilterBank& bank, std::vector<double>* peak_times) {
  std::vector<Hit> hits;
  if (frames.empty()) return hits;
  std::vector<float> at;
  at.reserve(frames.size());
  for (std::size_t j : frames) at.push_back(E[j]);
  const StrengthScale strength(at);
  // Each peak's onset is refined from the bank alone, so they are found side by side.
  std::vector<double> peaks_s(frames.size()), onsets_s(frames.size());
  dsp::parallel_chunks(frames.size(), kPeaksPerChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      peaks_s[i] = (static_cast<double>(frames[i]) + subframe_offset(E, frames[i])) / fps;
      onsets_s[i] = refine_onset_time(bank, peaks_s[i], kind);
    }
  });
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t j = frames[i];
    const double peak_s = peaks_s[i];
    double t = onsets_s[i];
    // Under a bass note the low-band envelope keeps rising after the kick has
    // begun; the kick band's own peak frame is never later than its start by
    // more than this.
    if (kind == HitKind::Kick) t = std::min(t, peak_s + kKickPastPeakFrame_s);
    if (!hits.empty() && t - hits.back().t < kHitGap_s) continue;
    Hit h;
    h.t = t;
    h.kind = kind;
    h.s = strength(E[j]);
    hits.push_back(h);
    if (peak_times) peak_times->push_back(peak_s);
  }
  return hits;
}

std::vector<Hit> detect_drum_hits(const std::vector<float>& E, double fps, HitKind kind, float threshold, float delta,
                                  std::size_t wait, const dsp::FilterBank& bank, const dsp::Spectrogram& s,
                                  const KickRefs& refs, std::vector<double>* peak_times) {
  const PeakWindows w = peak_windows(fps);
  const std::vector<std::size_t> peaks = dsp::peak_pick(E, w.max, w.max, w.pre_avg, w.post_avg, delta, threshold, wait);
  const std::vector<float>& V = s.values;
  std::vector<PeakCandidate> candidates;
  candidates.reserve(peaks.size());
  const std::vector<float> Ls = band_flux_at(s, V, kKickLo_hz, kKickHi_hz, peaks);
  const std::vector<float> LMs = band_flux_at(s, V, kLowMidLo_hz, kLowMidHi_hz, peaks);
  const std::vector<float> Ms = band_flux_at(s, V, kMidLo_hz, kMidHi_hz, peaks);
  const std::vector<float> Hs = band_flux_at(s, V, kHatLo_hz, kHatHi_hz, peaks);
  const std::vector<float> Xs =
      kind == HitKind::Snare ? band_flux_at(s, V, kCrackLo_hz, kCrackHi_hz, peaks) : std::vector<float>();
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const std::size_t j = peaks[i];
    const float L = Ls[i], LM = LMs[i], M = Ms[i], H = Hs[i];
    PeakCandidate c{j, 0.0f, false};
    switch (kind) {
      case HitKind::Kick:
        c.passed = L >= LM;
        c.value = L;
        break;
      case HitKind::Snare: {
        const float X = Xs[i];
        c.passed =
            M >= kSnareMidOverLow * L || (L > 0.0f && refs.valid && X >= L * (kSnareCrackOverKick * refs.mid_ratio));
        c.value = std::max(M, X);
        break;
      }
      default:
        c.passed = H >= kHatTopOverRest * (LM + L + M) ||
                   (L > 0.0f && refs.valid && H >= L * (kHatTopOverKick * refs.high_ratio));
        c.value = H;
        break;
    }
    candidates.push_back(c);
  }
  return hits_at_peaks(E, next_strong_candidate(candidates, kind), fps, kind, bank, peak_times);
}

KickRefs kick_refs(const std::vector<Hit>& kicks, const dsp::Spectrogram& s, double fps) {
  std::vector<float> mid, high;
  for (const Hit& k : kicks) {
    if (!(k.s >= kRefKickStrength)) continue;
    const std::size_t f = hit_frame(k.t, fps, s.n_frames);
    const float L = band_flux(s, s.values, kKickLo_hz, kKickHi_hz, f);
    if (L <= kSilentFlux) continue;
    mid.push_back(band_flux(s, s.values, kCrackLo_hz, kCrackHi_hz, f) / L);
    high.push_back(band_flux(s, s.values, kHatLo_hz, kHatHi_hz, f) / L);
  }
  if (mid.size() < kFewestRefKicks) return {};
  return {dsp::percentile(mid, kRefPercentile), dsp::percentile(high, kRefPercentile), true};
}

std::vector<Hit>::const_iterator first_hit_from(const std::vector<Hit>& hits, double t) {
  return std::lower_bound(hits.begin(), hits.end(), t, [](const Hit& h, double v) { return h.t < v; });
}

std::vector<Hit> prune_hats(std::vector<Hit> hats, const std::vector<Hit>& snares, const dsp::Spectrogram& s,
                            double fps) {
  auto ratio = [&](std::size_t f) {
    return band_flux(s, s.values, kHatLo_hz, kHatHi_hz, f) /
           std::max(band_flux(s, s.values, kCrackLo_hz, kCrackHi_hz, f), kSilentFlux);
  };
  std::vector<float> ratios;
  for (const Hit& sn : snares)
    if (sn.s >= kStrongSnare) ratios.push_back(ratio(hit_frame(sn.t, fps, s.n_frames)));
  if (ratios.size() < kFewestStrongSnares) return hats;
  const float limit = 2.0f * dsp::percentile(ratios, kRefPercentile);
  std::vector<Hit> kept;
  kept.reserve(hats.size());
  for (const Hit& h : hats) {
    bool keep = true;
    for (auto it = first_hit_from(snares, h.t - kEchoWindow_s); it != snares.end() && it->t <= h.t + kEchoWindow_s;
         ++it)
      if (it->s >= kStrongSnare) {
        keep = ratio(hit_frame(h.t, fps, s.n_frames)) >= limit;
        break;
      }
    if (keep) kept.push_back(h);
  }
  return kept;
}

namespace {

// The kicks, snares and hats of drum_hits.
void named_drum_hits(const BandEnvelopes& env, double fps, const dsp::FilterBank& bank, const dsp::Spectrogram& s,
                     DrumHits& d) {
  std::vector<double> kick_peaks_s;
  d.kicks = detect_drum_hits(env.kick_env, fps, HitKind::Kick, kKickSnareThreshold, kKickSnareDelta,
                             kKickSnareWaitFrames, bank, s, KickRefs{}, &kick_peaks_s);
  // The references are band rises that the snare and hat tests were set
  // against, measured a quarter of the way up the kick's rise, not at its start.
  d.kicks_up_the_rise = d.kicks;
  dsp::parallel_chunks(d.kicks.size(), kPeaksPerChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      d.kicks_up_the_rise[i].t = refine_onset_time(bank, kick_peaks_s[i], HitKind::Kick, kRiseShare);
  });
  const KickRefs refs = kick_refs(d.kicks_up_the_rise, s, fps);
  // The snares and the hats read the kicks' references and nothing of each other.
  dsp::parallel_parts({1, 1}, [&](std::size_t part) {
    if (part == 0)
      d.snares = detect_drum_hits(env.snare_env, fps, HitKind::Snare, kKickSnareThreshold, kKickSnareDelta,
                                  kKickSnareWaitFrames, bank, s, refs);
    else
      d.hats =
          detect_drum_hits(env.hat_env, fps, HitKind::Hat, kHatThreshold, kHatDelta, kHatWaitFrames, bank, s, refs);
  });
  d.hats = prune_hats(std::move(d.hats), d.snares, s, fps);
}

}  // namespace

DrumHits drum_hits(const BandEnvelopes& env, double fps, const dsp::FilterBank& bank, const dsp::Spectrogram& s) {
  DrumHits d;
  // The onsets read nothing of the named hits: found beside them.
  dsp::parallel_chunks(2, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      if (part == 0) {
        named_drum_hits(env, fps, bank, s, d);
      } else {
        const PeakWindows w = peak_windows(fps);
        const std::vector<std::size_t> peaks = dsp::peak_pick(env.onset_env, w.max, w.max, w.pre_avg, w.post_avg,
                                                              kOnsetDelta, kOnsetThreshold, kOnsetWaitFrames);
        d.onsets = hits_at_peaks(env.onset_env, peaks, fps, HitKind::Onset, bank);
      }
    }
  });
  return d;
}

}  // namespace tavrik
