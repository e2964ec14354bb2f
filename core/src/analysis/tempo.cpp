#include "analysis/tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/parallel.h"

namespace tavrik {
namespace {

constexpr double kSecondsPerMinute = 60.0;

// The octave a folded tempo is preferred in, in BPM: [88, 176).
constexpr double kPreferredLow_bpm = 88.0;
constexpr double kPreferredHigh_bpm = 176.0;

// Autocorrelation out to four beats at the slowest tempo, a few lags more, never under eight.
constexpr double kAutocorrBeats = 4.0;
constexpr std::size_t kExtraLags = 4;
constexpr std::size_t kFewestLags = 8;

// With a hint: the best within 1.5 % of it, in steps of 0.05 %.
constexpr double kHintStep = 0.0005;
constexpr double kHintLow = 0.985, kHintHigh = 1.015;
// Without: a scan in steps of 0.15 %, then a finer one of 0.01 % within 0.5 % of its best.
constexpr double kScanFactor = 1.0015;
constexpr double kRefineStep = 0.0001;
constexpr double kCombBound = 2.1;  // above the sum of comb_score's weights, 2.08
constexpr double kRefineLow = 0.995, kRefineHigh = 1.005;
constexpr double kNothingScored_bpm = 120.0;  // the tempo when the range holds nothing to score

// Three halves: eighths of the faster tempo sit at a third of G's beat.
constexpr double kThreeHalves = 1.5;
constexpr double kFasterEighthsPerBeat = 3.0;

// Folding a window's tempo toward the global one (see fold_toward in the header).
constexpr int kFoldRounds = 3;
constexpr double kFoldRatio = 1.45;

// Runs and spans, in ln of the tempo ratio and in windows.
constexpr double kRunSpread = 0.025;
constexpr std::size_t kShortestRunWindows = 8;
constexpr double kJoinSpread = 0.02;

// The global tempo: a log-normal preference around 120 BPM, 0.9 octaves wide.
constexpr double kCentre_bpm = 120.0;
constexpr double kWidthOctaves = 0.9;
// Windows of 10 s every 2 s, each searched near the global tempo, 0.35 octaves wide.
constexpr double kWindow_s = 10.0;
constexpr double kWindowStep_s = 2.0;
constexpr double kWindowWidthOctaves = 0.35;
constexpr float kSilentWindowMean = 0.01f;  // a window this quiet scores nothing
constexpr double kLongSpan_s = 8.0;         // a span longer than this gets its own estimate

// How much of G's comb score the faster tempo must keep to replace it.
constexpr double kThreeHalvesCombShare = 0.7;

// A mix's parts: the tempo of 30 s blocks every 10 s, found as the global one
// is. A block keeps G as its centre unless its own tempo lies more than 3 %
// of an octave (about 2 % of tempo) from every octave of G and its comb
// there beats every octave of G by half again:
// a single track's breakdown, whose comb is weak everywhere, keeps G.
constexpr double kBlock_s = 30.0;
constexpr double kBlockStep_s = 10.0;
constexpr double kOctaveMatch = 0.03;
constexpr double kBlockWins = 1.5;

// A run steps where the medians of its two sides lie at least 0.8 % (in ln)
// apart while each side keeps its windows within a quarter of that of its
// median (median absolute deviation): neighbouring parts at close tempi.
constexpr double kStepSpread = 0.008;
constexpr double kStepTightness = 0.25;
constexpr std::size_t kStepSideWindows = 16;
// A side split off at the wrong window (a crossfade within its reach) finds
// the same tempo as the run before it: joined again.
constexpr double kStepJoinSpread = 0.5 * kStepSpread;
constexpr std::size_t kBlocksPerChunk = 16;  // tempo windows or blocks estimated on one thread at least

std::vector<float> slice(const std::vector<float>& C, std::size_t from, std::size_t to) {
  return std::vector<float>(C.begin() + static_cast<std::ptrdiff_t>(from), C.begin() + static_cast<std::ptrdiff_t>(to));
}

std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// The autocorrelation at a fractional lag, read between its neighbours as the
// comb score reads it; 0 past the end.
float autocorr_at(const std::vector<float>& a, double lag) {
  if (a.empty() || !(lag < static_cast<double>(a.size() - 1))) return 0.0f;
  if (lag <= 0.0) return a[0];
  const auto i = static_cast<std::size_t>(std::floor(lag));
  const auto f = static_cast<float>(lag - static_cast<double>(i));
  return (1.0f - f) * a[i] + f * a[i + 1];
}

}  // namespace

bool in_preferred_octave(double bpm) { return bpm >= kPreferredLow_bpm && bpm < kPreferredHigh_bpm; }

std::vector<float> tempo_autocorrelation(const std::vector<float>& E, double fps, double min_bpm) {
  const std::vector<float> trend = dsp::moving_average(E, floor_index(fps));
  std::vector<float> D(E.size());
  for (std::size_t i = 0; i < E.size(); ++i) D[i] = std::max(E[i] - trend[i], 0.0f);

  std::size_t max_lag = sat_add(ceil_index(kSecondsPerMinute / min_bpm * fps * kAutocorrBeats), kExtraLags);
  max_lag = D.empty() ? 0 : std::min(D.size() - 1, max_lag);
  max_lag = std::max<std::size_t>(kFewestLags, max_lag);
  return dsp::autocorrelate(D, max_lag);
}

TempoEstimate estimate_tempo(const std::vector<float>& E, double fps, double min_bpm, double max_bpm, double centre,
                             double width, std::optional<double> hint) {
  return estimate_tempo_from(tempo_autocorrelation(E, fps, min_bpm), fps, min_bpm, max_bpm, centre, width, hint);
}

namespace {

// The tempi of the multiplicative scan from min_bpm to max_bpm, each with
// its weight exp(-z^2 / 2) around `centre`. The windows of a track mostly
// scan around the same centre, so the last list made on this thread is kept.
struct ScanPoint {
  double bpm, weight;
};
const std::vector<ScanPoint>& scan_points(double min_bpm, double max_bpm, double centre, double width) {
  struct Kept {
    double min_bpm = 0.0, max_bpm = 0.0, centre = 0.0, width = 0.0;
    std::vector<ScanPoint> points;
  };
  thread_local Kept kept;
  if (kept.min_bpm == min_bpm && kept.max_bpm == max_bpm && kept.centre == centre && kept.width == width)
    return kept.points;
  kept = {min_bpm, max_bpm, centre, width, {}};
  for (double b = min_bpm; b <= max_bpm; b *= kScanFactor) {
    const double z = std::log2(b / centre) / width;
    kept.points.push_back({b, std::exp(-0.5 * z * z)});
  }
  return kept.points;
}

}  // namespace

TempoEstimate estimate_tempo_from(const std::vector<float>& a, double fps, double min_bpm, double max_bpm,
                                  double centre, double width, std::optional<double> hint) {
  auto comb = [&](double b) { return dsp::comb_score(fps, a, b); };

  if (hint) {
    const double h = *hint;
    TempoEstimate best{h, comb(h)};
    // A tempo that is not positive has no neighbourhood to search.
    if (h > 0.0 && std::isfinite(h)) {
      const double step = kHintStep * h;
      for (double b = kHintLow * h; b <= kHintHigh * h; b += step) {
        const double s = comb(b);
        if (s > best.score) best = {b, s};
      }
    }
    return best;
  }

  auto weighted = [&](double b) {
    const double z = std::log2(b / centre) / width;
    return comb(b) * std::exp(-0.5 * z * z);
  };
  TempoEstimate best{kNothingScored_bpm, -1.0};
  // The multiplicative scan needs a positive start and a finite end.
  if (min_bpm > 0.0 && std::isfinite(max_bpm)) {
    // A comb score is at most its weights' sum times the largest value of
    // `a` (here with room for rounding). The scan keeps the first tempo of
    // the highest score, so a tempo whose bound lies below a score some tempo
    // reaches (the heaviest one's, or the best so far) cannot be kept, and is
    // not scored.
    const std::vector<ScanPoint>& points = scan_points(min_bpm, max_bpm, centre, width);
    float top = 0.0f;
    for (const float v : a) top = std::max(top, v);
    const double most = kCombBound * static_cast<double>(top);
    double reached = best.score;
    if (!points.empty()) {
      const ScanPoint& heaviest = *std::max_element(
          points.begin(), points.end(), [](const ScanPoint& x, const ScanPoint& y) { return x.weight < y.weight; });
      reached = comb(heaviest.bpm) * heaviest.weight;
    }
    for (const ScanPoint& p : points) {
      if (most * p.weight < std::max(reached, best.score)) continue;
      const double s = comb(p.bpm) * p.weight;
      if (s > best.score) best = {p.bpm, s};
    }
  }
  const double B0 = best.bpm;
  if (B0 > 0.0 && std::isfinite(B0)) {
    const double step = kRefineStep * B0;
    for (double b = kRefineLow * B0; b <= kRefineHigh * B0; b += step) {
      const double s = weighted(b);
      if (s > best.score) best = {b, s};
    }
  }

  const double B = best.bpm;
  if (in_preferred_octave(B)) return best;
  const double sB = comb(B);
  for (const double c : {2.0 * B, 0.5 * B}) {
    if (!(min_bpm <= c && c <= max_bpm && in_preferred_octave(c))) continue;
    const double sc = comb(c);
    if (sc >= 0.5 * sB) return {c, sc};
  }
  return best;
}

double prefer_three_halves(const std::vector<float>& a, double fps, double min_bpm, double max_bpm, double G) {
  const double c = kThreeHalves * G;
  if (!(min_bpm <= c && c <= max_bpm && in_preferred_octave(c))) return G;
  const double lambda = fps * kSecondsPerMinute / G;
  // Eighths of the faster tempo sit at a third of G's beat, eighths of G itself at half of it.
  if (!(autocorr_at(a, lambda / kFasterEighthsPerBeat) > autocorr_at(a, lambda / 2.0))) return G;
  // Triplet feels share the third-beat lag; their beats leave the faster comb weak.
  if (!(dsp::comb_score(fps, a, c) >= kThreeHalvesCombShare * dsp::comb_score(fps, a, G))) return G;
  return c;
}

double fold_toward(double b, double g) {
  for (int i = 0; i < kFoldRounds; ++i) {
    if (b / g > kFoldRatio)
      b *= 0.5;
    else if (g / b > kFoldRatio)
      b *= 2.0;
  }
  return b;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  // The middle values in order without sorting the rest: the one at n / 2,
  // and for an even count the largest of those before it.
  const std::size_t n = v.size();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(v.begin(), mid, v.end());
  return n % 2 == 1 ? *mid : (*std::max_element(v.begin(), mid) + *mid) / 2.0;
}

std::vector<TempoRun> group_runs(const std::vector<TempoWindow>& windows, const std::vector<double>& smoothed,
                                 double global_bpm) {
  std::vector<TempoRun> runs;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const bool scored = windows[i].score > 0.0;
    if (runs.empty()) {
      runs.push_back({i, i + 1, {scored ? smoothed[i] : global_bpm}});
    } else if (!scored) {
      runs.back().end_window = i + 1;
    } else if (std::fabs(std::log(smoothed[i] / median_of(runs.back().bpms))) < kRunSpread) {
      runs.back().end_window = i + 1;
      runs.back().bpms.push_back(smoothed[i]);
    } else {
      runs.push_back({i, i + 1, {smoothed[i]}});
    }
  }
  return runs;
}

void merge_short_runs(std::vector<TempoRun>& runs) {
  auto windows = [](const TempoRun& r) { return r.end_window - r.first_window; };
  while (runs.size() >= 2) {
    std::size_t i = 0;
    while (i < runs.size() && windows(runs[i]) >= kShortestRunWindows) ++i;
    if (i == runs.size()) break;
    std::size_t earlier;
    if (i == 0)
      earlier = 0;
    else if (i + 1 == runs.size())
      earlier = i - 1;
    else
      earlier = windows(runs[i + 1]) > windows(runs[i - 1]) ? i : i - 1;
    TempoRun& a = runs[earlier];
    TempoRun& b = runs[earlier + 1];
    a.end_window = b.end_window;
    a.bpms.insert(a.bpms.end(), b.bpms.begin(), b.bpms.end());
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(earlier + 1));
  }
}

std::vector<TempoSpan> runs_to_spans(const std::vector<TempoRun>& runs, const std::vector<TempoWindow>& windows,
                                     std::size_t N, double global_bpm) {
  std::vector<TempoSpan> spans;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TempoRun& run = runs[i];
    const double bpm = median_of(run.bpms);
    const std::size_t start = i == 0 ? 0 : windows[run.first_window].centre_frame;
    const std::size_t end = run.end_window < windows.size() ? windows[run.end_window].centre_frame : N;
    const double join = run.stepped ? kStepJoinSpread : kJoinSpread;
    if (!spans.empty() && std::fabs(std::log(bpm / spans.back().bpm)) < join)
      spans.back().end_frame = end;
    else
      spans.push_back({start, end, bpm});
  }
  if (spans.empty()) return {{0, N, global_bpm}};
  spans.back().end_frame = N;
  return spans;
}

double TempoCentres::at(std::size_t frame) const {
  if (bpm.empty() || step_frames == 0) return global_bpm;
  const std::size_t b = frame < first_frame ? 0 : (frame - first_frame + step_frames / 2) / step_frames;
  return bpm[std::min(b, bpm.size() - 1)];
}

TempoCentres block_centres(const std::vector<float>& C, double fps, double min_bpm, double max_bpm, double G) {
  TempoCentres out;
  out.global_bpm = G;
  const std::size_t B = floor_index(kBlock_s * fps), step = std::max<std::size_t>(1, floor_index(kBlockStep_s * fps));
  if (B == 0 || C.size() < 2 * B) return out;
  out.first_frame = B / 2;
  out.step_frames = step;
  auto comb_of_octaves = [&](const std::vector<float>& a) {
    double best = 0.0;
    for (const double c : {G, 2.0 * G, 0.5 * G})
      if (min_bpm <= c && c <= max_bpm) best = std::max(best, dsp::comb_score(fps, a, c));
    return best;
  };
  // Each block on its own, side by side.
  out.bpm.resize((C.size() - B) / step + 1);
  dsp::parallel_chunks(out.bpm.size(), kBlocksPerChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t start = k * step;
      const std::vector<float> a = tempo_autocorrelation(slice(C, start, start + B), fps, min_bpm);
      double L = estimate_tempo_from(a, fps, min_bpm, max_bpm, kCentre_bpm, kWidthOctaves, std::nullopt).bpm;
      L = prefer_three_halves(a, fps, min_bpm, max_bpm, L);
      const double octaves = std::log2(L / G);
      const bool octave_of_g = std::fabs(octaves - std::round(octaves)) < kOctaveMatch;
      const bool wins = dsp::comb_score(fps, a, L) > kBlockWins * comb_of_octaves(a);
      out.bpm[k] = !octave_of_g && wins ? L : G;
    }
  });
  return out;
}

namespace {

// Windows [from, to) of the scored ones, as ln of their smoothed tempo.
std::vector<double> scored_logs(const std::vector<TempoWindow>& windows, const std::vector<double>& smoothed,
                                std::size_t from, std::size_t to) {
  std::vector<double> out;
  for (std::size_t i = from; i < to; ++i)
    if (windows[i].score > 0.0) out.push_back(std::log(smoothed[i]));
  return out;
}

double mad_of(const std::vector<double>& v, double m) {
  std::vector<double> d;
  for (double x : v) d.push_back(std::fabs(x - m));
  return median_of(d);
}

double mean_deviation(const std::vector<double>& v, double m) {
  double sum = 0.0;
  for (double x : v) sum += std::fabs(x - m);
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// The window where run [first, end) steps, or end when it does not: each
// side is read up to kStepSideWindows from the step, so that a run holding
// several steps is cut at each. Of the windows where a step shows, the one
// whose sides lie closest to their medians is the step itself; a window a
// little off it still sees most of each side on its own.
std::size_t step_at(const std::vector<TempoWindow>& windows, const std::vector<double>& smoothed, std::size_t first,
                    std::size_t end) {
  std::size_t best = end;
  double best_cost = 0.0;
  for (std::size_t k = first + kShortestRunWindows; k + kShortestRunWindows <= end; ++k) {
    const std::size_t from = k - std::min(k - first, kStepSideWindows), to = std::min(end, k + kStepSideWindows);
    const std::vector<double> left = scored_logs(windows, smoothed, from, k);
    const std::vector<double> right = scored_logs(windows, smoothed, k, to);
    if (left.size() < kShortestRunWindows / 2 || right.size() < kShortestRunWindows / 2) continue;
    const double ml = median_of(left), mr = median_of(right), apart = std::fabs(ml - mr);
    if (apart < kStepSpread) continue;
    if (mad_of(left, ml) > kStepTightness * apart || mad_of(right, mr) > kStepTightness * apart) continue;
    const double cost = mean_deviation(left, ml) + mean_deviation(right, mr);
    if (best != end && cost >= best_cost) continue;
    best = k;
    best_cost = cost;
  }
  return best;
}

}  // namespace

std::vector<TempoRun> split_steps(const std::vector<TempoRun>& runs, const std::vector<TempoWindow>& windows,
                                  const std::vector<double>& smoothed) {
  std::vector<TempoRun> out;
  std::vector<TempoRun> todo(runs.rbegin(), runs.rend());
  while (!todo.empty()) {
    TempoRun r = std::move(todo.back());
    todo.pop_back();
    const std::size_t k = step_at(windows, smoothed, r.first_window, r.end_window);
    if (k == r.end_window) {
      out.push_back(std::move(r));
      continue;
    }
    auto bpms = [&](std::size_t from, std::size_t to) {
      std::vector<double> v;
      for (std::size_t i = from; i < to; ++i)
        if (windows[i].score > 0.0) v.push_back(smoothed[i]);
      return v;
    };
    TempoRun right{k, r.end_window, bpms(k, r.end_window), true};
    todo.push_back(std::move(right));
    todo.push_back(TempoRun{r.first_window, k, bpms(r.first_window, k), r.stepped});
  }
  return out;
}

TempoResult estimate_tempo_spans(const BandEnvelopes& env, double r, std::size_t hop, std::optional<double> bpm_hint,
                                 double min_bpm, double max_bpm) {
  TempoResult out;
  const double fps = r / static_cast<double>(hop);
  out.fps = fps;
  const std::size_t N = std::min(env.onset_env.size(), env.kick_env.size());
  std::vector<float> c(N);
  for (std::size_t t = 0; t < N; ++t) c[t] = env.onset_env[t] + 0.5f * env.kick_env[t];
  out.onset = dsp::gaussian_smooth(c, 1.0f);
  const std::vector<float>& C = out.onset;

  const std::vector<float> a = tempo_autocorrelation(C, fps, min_bpm);
  double G = estimate_tempo_from(a, fps, min_bpm, max_bpm, kCentre_bpm, kWidthOctaves, bpm_hint).bpm;
  if (!bpm_hint) G = prefer_three_halves(a, fps, min_bpm, max_bpm, G);
  const std::size_t W = floor_index(kWindow_s * fps);
  const std::size_t K = std::max<std::size_t>(1, floor_index(kWindowStep_s * fps));
  if (bpm_hint || W == 0 || N / 2 < W) {
    out.spans = {{0, N, G}};
    return out;
  }

  const TempoCentres centres = block_centres(C, fps, min_bpm, max_bpm, G);
  // Each window on its own, side by side.
  std::vector<TempoWindow> windows((N - W) / K + 1);
  std::vector<double> centre_of(windows.size());
  dsp::parallel_chunks(windows.size(), kBlocksPerChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t start = k * K;
      const std::vector<float> part = slice(C, start, start + W);
      const double centre = centres.at(start + W / 2);
      TempoEstimate e = estimate_tempo(part, fps, min_bpm, max_bpm, centre, kWindowWidthOctaves, std::nullopt);
      float sum = 0.0f;
      for (float v : part) sum += v;
      if (sum / static_cast<float>(W) <= kSilentWindowMean) e.score = 0.0;
      windows[k] = {start + W / 2, e.bpm, e.score};
      centre_of[k] = centre;
    }
  });

  const std::size_t n = windows.size();
  std::vector<double> folded(n);
  for (std::size_t i = 0; i < n; ++i) folded[i] = fold_toward(windows[i].bpm, centre_of[i]);
  std::vector<double> smoothed(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= 2 ? i - 2 : 0;
    const std::size_t hi = std::min(n - 1, i + 2);
    smoothed[i] = median_of(std::vector<double>(folded.begin() + static_cast<std::ptrdiff_t>(lo),
                                                folded.begin() + static_cast<std::ptrdiff_t>(hi + 1)));
  }

  std::vector<TempoRun> runs = group_runs(windows, smoothed, G);
  merge_short_runs(runs);
  runs = split_steps(runs, windows, smoothed);
  out.spans = runs_to_spans(runs, windows, N, G);

  // Each long span's tempo is estimated again on its own, side by side.
  const std::size_t long_span = floor_index(kLongSpan_s * fps);
  dsp::parallel_tasks(out.spans.size(), [&](std::size_t i) {
    TempoSpan& s = out.spans[i];
    if (s.end_frame <= s.start_frame || s.end_frame - s.start_frame <= long_span) return;
    s.bpm = estimate_tempo(slice(C, s.start_frame, s.end_frame), fps, min_bpm, max_bpm, kCentre_bpm, kWidthOctaves,
                           s.bpm)
                .bpm;
  });
  return out;
}

}  // namespace tavrik
