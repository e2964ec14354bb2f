#include "analysis/sections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/cuts.h"
#include "analysis/toolkit.h"

namespace tavrik {
namespace {

constexpr std::size_t kFeatures = 5;

constexpr double kPowerDb = 10.0;      // dB of a power
constexpr double kFrameFloor = 1e-10;  // keeps log10 finite on silence
constexpr double kLowFloor = 1e-12;
constexpr float kNoFrames_db = -50.0f;  // half of an empty window's level
constexpr float kNoFramesLow_db = -120.0f;
constexpr float kNoFramesBar_db = -100.0f;

constexpr double kOwnUnit_s = 0.5;      // a lead-in, tail or last bar line longer than this stands alone
constexpr std::size_t kExtraLines = 3;  // lead-in, closing line and tail

// Bar features: level, low, high, onsets and kicks; the envelopes scaled onto the levels' range.
constexpr std::size_t kMeanFeatures = 4;
constexpr float kEnvelopeScale = 10.0f;
constexpr float kSmallestSd = 0.001f;  // a flat feature adds nothing instead of dividing by zero

// Novelty: four bars after against four before, level weighted most, high band and onsets least.
constexpr std::size_t kNoveltyBars = 4;
constexpr float kLevelWeight = 1.6f, kHighWeight = 0.8f, kOnsetWeight = 0.8f;
constexpr float kBoundarySds = 0.6f;  // a boundary stands this far above the mean novelty
constexpr float kLeastBoundary = 0.9f;
constexpr float kLevelJump_db = 6.0f;  // a jump of the bar level makes a boundary too
constexpr std::size_t kShortestSectionBars = 4;

// Kinds by level 1..5.
constexpr std::uint8_t kDropLevel = 4;
constexpr int kBreakBelowTop = 2;  // a break lies this many levels under the loudest
constexpr double kLongestBuildBars = 16.0;
constexpr double kBarSlack_s = 0.1;

// Level classes: the least loudness of levels 5, 4, 3 and 2, in dB against the loudest part.
constexpr float kLevel5_db = -1.5f, kLevel4_db = -4.0f, kLevel3_db = -8.0f, kLevel2_db = -14.0f;

// The reference: the loudest section of two bars or more, else the loudest of all.
constexpr std::size_t kFewestDownbeats = 4;
constexpr std::uint8_t kUnknownLevel = 3;
constexpr float kNoReference_db = -200.0f;
constexpr float kNoReferenceFound_db = -199.0f;
constexpr double kReferenceBars = 2.0;
constexpr double kReferenceSlack_s = 0.01;

double frame_power(float db) { return std::pow(kPowerDb, static_cast<double>(db) / kPowerDb); }

// 10 log10 of the mean of 10^(x / 10) over the window of the frame levels,
// from their powers where those are taken.
float energy_mean_db(const BandEnvelopes& env, FrameWindow w) {
  double sum = 0.0;
  if (env.frame_power.size() == env.frame_db.size())
    for (std::size_t i = w.a; i < w.e; ++i) sum += env.frame_power[i];
  else
    for (std::size_t i = w.a; i < w.e; ++i) sum += frame_power(env.frame_db[i]);
  return static_cast<float>(kPowerDb * std::log10(sum / static_cast<double>(w.size()) + kFrameFloor));
}

float mean_of(const std::vector<float>& x, FrameWindow w) {
  float sum = 0.0f;
  for (std::size_t i = w.a; i < w.e; ++i) sum += x[i];
  return sum / static_cast<float>(w.size());
}

float frames_half(const BandEnvelopes& env, FrameWindow w) {
  return w.empty() ? kNoFrames_db : 0.5f * energy_mean_db(env, w);
}

// Bar lines: a lead-in and a tail of more than half a second become units of
// their own. The line closing the last bar is left out when it would come
// within half a second of the last downbeat (a downbeat at the very end of
// the track), so that no sliver of a unit can become a section of its own.
std::vector<double> bar_lines(const std::vector<double>& D, double duration) {
  const double bar = (D.back() - D.front()) / static_cast<double>(D.size() - 1);
  std::vector<double> lines;
  lines.reserve(D.size() + kExtraLines);
  if (D.front() > kOwnUnit_s) lines.push_back(0.0);
  lines.insert(lines.end(), D.begin(), D.end());
  const double x = D.back() + bar;
  if (std::min(duration, x) > D.back() + kOwnUnit_s) lines.push_back(std::min(duration, x));
  if (duration - x > kOwnUnit_s) lines.push_back(duration);
  return lines;
}

using Features = std::array<std::vector<float>, kFeatures>;

Features bar_features(const std::vector<double>& lines, double fps, const BandEnvelopes& env) {
  const std::size_t u = lines.size() - 1;
  Features f;
  for (auto& v : f) v.resize(u);
  const std::array<const std::vector<float>*, kMeanFeatures> means = {&env.low_level, &env.high_level, &env.onset_env,
                                                                      &env.kick_env};
  const std::array<float, kMeanFeatures> scale = {1.0f, 1.0f, kEnvelopeScale, kEnvelopeScale};
  for (std::size_t i = 0; i < u; ++i) {
    const FrameWindow w0 = frame_window(env.frame_db.size(), fps, lines[i], lines[i + 1]);
    f[0][i] = w0.empty() ? kNoFramesBar_db : energy_mean_db(env, w0);
    for (std::size_t j = 0; j < means.size(); ++j) {
      const std::vector<float>& c = *means[j];
      const FrameWindow w = frame_window(c.size(), fps, lines[i], lines[i + 1]);
      f[j + 1][i] = w.empty() ? 0.0f : scale[j] * mean_of(c, w);
    }
  }
  return f;
}

void mean_and_sd(const std::vector<float>& v, float& mean, float& sd) {
  const float n = static_cast<float>(v.size());
  float sum = 0.0f;
  for (float x : v) sum += x;
  mean = sum / n;
  float sq = 0.0f;
  for (float x : v) sq += (x - mean) * (x - mean);
  sd = std::sqrt(sq / n);
}

Features z_scores(const Features& f) {
  Features z = f;
  for (std::vector<float>& v : z) {
    float mean = 0.0f, sd = 0.0f;
    mean_and_sd(v, mean, sd);
    if (!(sd > kSmallestSd)) sd = kSmallestSd;
    for (float& x : v) x = (x - mean) / sd;
  }
  return z;
}

std::vector<float> novelty_curve(const Features& z, std::size_t u) {
  std::vector<float> nov(u + 1, 0.0f);
  auto block_mean = [&](std::size_t j, std::size_t a, std::size_t e) {
    float sum = 0.0f;
    for (std::size_t i = a; i < e; ++i) sum += z[j][i];
    return sum / static_cast<float>(e - a);
  };
  for (std::size_t b = 1; b + 1 <= u; ++b) {
    const std::size_t la = b >= kNoveltyBars ? b - kNoveltyBars : 0;
    const std::size_t re = std::min(b + kNoveltyBars, u);
    std::array<float, kFeatures> d{};
    for (std::size_t j = 0; j < kFeatures; ++j) d[j] = block_mean(j, b, re) - block_mean(j, la, b);
    nov[b] = std::sqrt(kLevelWeight * (d[0] * d[0]) + d[1] * d[1] + kHighWeight * (d[2] * d[2]) +
                       kOnsetWeight * (d[3] * d[3]) + d[4] * d[4]);
  }
  return nov;
}

std::vector<std::size_t> choose_boundaries(const std::vector<float>& nov, const std::vector<float>& f0,
                                           std::size_t u) {
  float mean = 0.0f, sd = 0.0f;
  mean_and_sd(nov, mean, sd);
  const float threshold = std::max(mean + kBoundarySds * sd, kLeastBoundary);
  std::vector<std::size_t> chosen{0};
  for (std::size_t b = 1; b + 1 <= u; ++b) {
    const bool peak = nov[b] >= nov[b - 1] && nov[b] >= nov[b + 1] && nov[b] > threshold;
    const bool jump = std::fabs(f0[b] - f0[b - 1]) > kLevelJump_db;
    if (!peak && !jump) continue;
    const std::size_t l = chosen.back();
    if (b - l >= kShortestSectionBars)
      chosen.push_back(b);
    else if (l != 0 && nov[b] > nov[l])
      chosen.back() = b;
  }
  chosen.push_back(u);
  return chosen;
}

std::vector<SectionKind> section_kinds(const std::vector<std::uint8_t>& L, const std::vector<double>& lengths,
                                       double bar) {
  const std::size_t k = L.size();
  std::vector<SectionKind> kind(k, SectionKind::Verse);
  if (k == 1) return kind;
  const std::uint8_t top = *std::max_element(L.begin(), L.end());
  kind[0] = L[1] > L[0] ? SectionKind::Intro : SectionKind::Verse;
  for (std::size_t i = 1; i < k; ++i) {
    const bool last = i == k - 1;
    if (last && L[i] < top && L[i - 1] > L[i])
      kind[i] = SectionKind::Outro;
    else if (L[i] >= kDropLevel && L[i - 1] < L[i])
      kind[i] = SectionKind::Drop;
    else if (!last && L[i - 1] > L[i] && L[i] + kBreakBelowTop <= top)
      kind[i] = SectionKind::Break;
    else
      kind[i] = SectionKind::Verse;
  }
  for (std::size_t i = 2; i < k; ++i)
    if (kind[i] == SectionKind::Drop && (kind[i - 1] == SectionKind::Break || kind[i - 1] == SectionKind::Verse) &&
        L[i - 1] < L[i] && lengths[i - 1] <= kLongestBuildBars * bar + kBarSlack_s)
      kind[i - 1] = SectionKind::Build;
  return kind;
}

}  // namespace

std::uint8_t level_class(float d) {
  if (d >= kLevel5_db) return 5;
  if (d >= kLevel4_db) return 4;
  if (d >= kLevel3_db) return 3;
  if (d >= kLevel2_db) return 2;
  return 1;
}

FrameWindow frame_window(std::size_t len, double fps, double t0, double t1) {
  if (len == 0) return {};
  const std::size_t a = std::min(trunc_index(t0 * fps), len - 1);
  std::size_t e = std::min(trunc_index(t1 * fps), len - 1);
  if (e < a + 1) e = a + 1;
  return {a, std::min(e, len)};
}

float low_band_db(const std::vector<float>& low_power, FrameWindow w) {
  if (w.empty()) return kNoFramesLow_db;
  double sum = 0.0;
  for (std::size_t i = w.a; i < w.e; ++i) sum += static_cast<double>(low_power[i]);
  return static_cast<float>(kPowerDb * std::log10(sum / static_cast<double>(w.size()) + kLowFloor));
}

std::vector<double> frame_powers(const std::vector<float>& frame_db) {
  std::vector<double> out(frame_db.size());
  for (std::size_t i = 0; i < frame_db.size(); ++i) out[i] = frame_power(frame_db[i]);
  return out;
}

float level_db(const BandEnvelopes& env, double fps, double t0, double t1) {
  const FrameWindow w = frame_window(env.frame_db.size(), fps, t0, t1);
  if (w.e > env.low_power.size()) throw std::out_of_range("level_db: frame past the low-band energy");
  return frames_half(env, w) + 0.5f * low_band_db(env.low_power, w);
}

float section_reference_db(const std::vector<Section>& sections, const BandEnvelopes& env, double fps) {
  float ref = -std::numeric_limits<float>::max();
  for (const Section& s : sections) ref = std::max(ref, level_db(env, fps, s.start, s.end) - s.db);
  return ref;
}

std::vector<Section> find_sections(const std::vector<Beat>& beats, double duration, double fps,
                                   const BandEnvelopes& env) {
  const std::vector<double> D = downbeat_times(beats);
  if (D.size() < kFewestDownbeats) return {Section{0.0, duration, kUnknownLevel, 0.0f, SectionKind::Verse}};

  const double bar = (D.back() - D.front()) / static_cast<double>(D.size() - 1);
  const std::vector<double> lines = bar_lines(D, duration);
  const std::size_t u = lines.size() - 1;
  const Features f = bar_features(lines, fps, env);
  const std::vector<float> nov = novelty_curve(z_scores(f), u);
  const std::vector<std::size_t> chosen = choose_boundaries(nov, f[0], u);

  std::vector<Section> out;
  std::vector<float> loud;
  std::vector<double> lengths;
  for (std::size_t i = 0; i + 1 < chosen.size(); ++i) {
    const double a = lines[chosen[i]], b = lines[chosen[i + 1]];
    out.push_back(Section{a, b, 1, 0.0f, SectionKind::Verse});
    loud.push_back(level_db(env, fps, a, b));
    lengths.push_back(b - a);
  }

  float ref = kNoReference_db;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (lengths[i] >= kReferenceBars * bar - kReferenceSlack_s && loud[i] > ref) ref = loud[i];
  if (ref < kNoReferenceFound_db) {
    ref = kNoReference_db;
    for (float x : loud)
      if (x > ref) ref = x;
  }
  std::vector<std::uint8_t> levels(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].db = loud[i] - ref;
    levels[i] = out[i].level = level_class(out[i].db);
  }
  const std::vector<SectionKind> kinds = section_kinds(levels, lengths, bar);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].kind = kinds[i];
  out.front().start = 0.0;
  out.back().end = duration;
  return out;
}

}  // namespace tavrik
