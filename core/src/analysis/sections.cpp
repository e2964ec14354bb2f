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

// 10 log10 of the mean of 10^(x / 10) over the window.
float energy_mean_db(const std::vector<float>& x, FrameWindow w) {
  double sum = 0.0;
  for (std::size_t i = w.a; i < w.e; ++i) sum += std::pow(10.0, static_cast<double>(x[i]) / 10.0);
  return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(w.size()) + 1e-10));
}

float mean_of(const std::vector<float>& x, FrameWindow w) {
  float sum = 0.0f;
  for (std::size_t i = w.a; i < w.e; ++i) sum += x[i];
  return sum / static_cast<float>(w.size());
}

float frames_half(const std::vector<float>& frame_db, FrameWindow w) {
  return w.empty() ? -50.0f : 0.5f * energy_mean_db(frame_db, w);
}

// Bar lines: a lead-in and a tail of more than half a second become units of
// their own. The line closing the last bar is left out when it would come
// within half a second of the last downbeat (a downbeat at the very end of
// the track), so that no sliver of a unit can become a section of its own.
std::vector<double> bar_lines(const std::vector<double>& D, double duration) {
  const double bar = (D.back() - D.front()) / static_cast<double>(D.size() - 1);
  std::vector<double> lines;
  lines.reserve(D.size() + 3);
  if (D.front() > 0.5) lines.push_back(0.0);
  lines.insert(lines.end(), D.begin(), D.end());
  const double x = D.back() + bar;
  if (std::min(duration, x) > D.back() + 0.5) lines.push_back(std::min(duration, x));
  if (duration - x > 0.5) lines.push_back(duration);
  return lines;
}

using Features = std::array<std::vector<float>, kFeatures>;

Features bar_features(const std::vector<double>& lines, double fps, const BandEnvelopes& env) {
  const std::size_t u = lines.size() - 1;
  Features f;
  for (auto& v : f) v.resize(u);
  const std::array<const std::vector<float>*, 4> means = {&env.low_level, &env.high_level, &env.onset_env,
                                                          &env.kick_env};
  const std::array<float, 4> scale = {1.0f, 1.0f, 10.0f, 10.0f};
  for (std::size_t i = 0; i < u; ++i) {
    const FrameWindow w0 = frame_window(env.frame_db.size(), fps, lines[i], lines[i + 1]);
    f[0][i] = w0.empty() ? -100.0f : energy_mean_db(env.frame_db, w0);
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
    if (!(sd > 0.001f)) sd = 0.001f;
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
    const std::size_t la = b >= 4 ? b - 4 : 0;
    const std::size_t re = std::min(b + 4, u);
    std::array<float, kFeatures> d{};
    for (std::size_t j = 0; j < kFeatures; ++j) d[j] = block_mean(j, b, re) - block_mean(j, la, b);
    nov[b] = std::sqrt(1.6f * (d[0] * d[0]) + d[1] * d[1] + 0.8f * (d[2] * d[2]) + 0.8f * (d[3] * d[3]) + d[4] * d[4]);
  }
  return nov;
}

std::vector<std::size_t> choose_boundaries(const std::vector<float>& nov, const std::vector<float>& f0,
                                           std::size_t u) {
  float mean = 0.0f, sd = 0.0f;
  mean_and_sd(nov, mean, sd);
  const float threshold = std::max(mean + 0.6f * sd, 0.9f);
  std::vector<std::size_t> chosen{0};
  for (std::size_t b = 1; b + 1 <= u; ++b) {
    const bool peak = nov[b] >= nov[b - 1] && nov[b] >= nov[b + 1] && nov[b] > threshold;
    const bool jump = std::fabs(f0[b] - f0[b - 1]) > 6.0f;
    if (!peak && !jump) continue;
    const std::size_t l = chosen.back();
    if (b - l >= 4)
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
    else if (L[i] >= 4 && L[i - 1] < L[i])
      kind[i] = SectionKind::Drop;
    else if (!last && L[i - 1] > L[i] && L[i] + 2 <= top)
      kind[i] = SectionKind::Break;
    else
      kind[i] = SectionKind::Verse;
  }
  for (std::size_t i = 2; i < k; ++i)
    if (kind[i] == SectionKind::Drop && (kind[i - 1] == SectionKind::Break || kind[i - 1] == SectionKind::Verse) &&
        L[i - 1] < L[i] && lengths[i - 1] <= 16.0 * bar + 0.1)
      kind[i - 1] = SectionKind::Build;
  return kind;
}

}  // namespace

std::uint8_t level_class(float d) {
  if (d >= -1.5f) return 5;
  if (d >= -4.0f) return 4;
  if (d >= -8.0f) return 3;
  if (d >= -14.0f) return 2;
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
  if (w.empty()) return -120.0f;
  double sum = 0.0;
  for (std::size_t i = w.a; i < w.e; ++i) sum += static_cast<double>(low_power[i]);
  return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(w.size()) + 1e-12));
}

float level_db(const BandEnvelopes& env, double fps, double t0, double t1) {
  const FrameWindow w = frame_window(env.frame_db.size(), fps, t0, t1);
  if (w.e > env.low_power.size()) throw std::out_of_range("level_db: frame past the low-band energy");
  return frames_half(env.frame_db, w) + 0.5f * low_band_db(env.low_power, w);
}

float section_reference_db(const std::vector<Section>& sections, const BandEnvelopes& env, double fps) {
  float ref = -std::numeric_limits<float>::max();
  for (const Section& s : sections) ref = std::max(ref, level_db(env, fps, s.start, s.end) - s.db);
  return ref;
}

std::vector<Section> find_sections(const std::vector<Beat>& beats, double duration, double fps,
                                   const BandEnvelopes& env) {
  const std::vector<double> D = downbeat_times(beats);
  if (D.size() < 4) return {Section{0.0, duration, 3, 0.0f, SectionKind::Verse}};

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

  float ref = -200.0f;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (lengths[i] >= 2.0 * bar - 0.01 && loud[i] > ref) ref = loud[i];
  if (ref < -199.0f) {
    ref = -200.0f;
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
