#include "analysis/beat_phase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "analysis/drum_hits.h"
#include "analysis/grid_fit.h"
#include "analysis/high_band.h"

namespace tavrik {
namespace {

// Fewer beats than two bars of four say too little about the phase.
constexpr std::size_t kFewestPhaseBeats = 8;
// A backbeat of full-strength snares outweighs kicks on every off-beat: it
// decides a syncopated groove. The kicks are named kick hits, not the kick
// envelope, which hats and claps fill where no kick plays.
constexpr float kKickWeight = 0.5f;
// The midpoints must beat the beats clearly; a close call keeps the grid the
// anchors chose. Where the beats were right, the midpoints' total came to at
// most 0.81 times theirs (past the margin) on the grooves and songs tuned on;
// where the midpoints were right, 1.27 times on a song whose snares sound on
// every "and" and 1.46 on kicks on the "and"s under a snare backbeat.
constexpr float kOffBeatLead = 1.2f;
constexpr float kOffBeatMargin = 0.05f;
// A snare hit counts less the kick under it: by the kick hit's strength, or by
// half the kick envelope where a kick went unnamed.
constexpr float kUnnamedKickShare = 0.5f;
// A moved segment's first beat may lie this share of a beat before the music
// start, as the grid's first beat may.
constexpr double kEarlyShare = 0.3;
// A grid can follow bass notes on the 16ths and sit a quarter beat off. The
// lines a quarter beat later or earlier win on their total, kicks and
// backbeat: 1.5 times the better total of the beats and the midpoints, with
// the margin. On the kick-less breakdowns measured their backbeat was 2.2 to
// 3.3 times that, in every other groove at most 1.1 times. The moved lines
// must also sound at least as strongly as the beats: a backbeat or kicks read
// from drums the classifier misnamed moved grids that sat on the onsets of
// every beat to 16ths that had few.
constexpr double kQuarterBeat = 0.25;
constexpr float kQuarterLead = 1.5f;
constexpr std::size_t kBeatsPerBar = 4;
// Snare or clap odds this low at every line say nothing of a backbeat.
constexpr float kFaintestBackbeat = 0.05f;
// The high band's rises tell the snares from the kicks whatever they were
// named: a snare's or clap's noise raises the level there, a kick's hardly
// does. Kicks on the "and"s taken for snares fake a backbeat at the midpoints
// and moved 38 of the 310 right grids of the synthesised grooves half a beat
// off; where the rises at the beats alternate from line to line by this much
// more (ln units) than at the midpoints, the grid stays. The other way, the
// midpoints win without the labels where their rises stand this much higher
// on both beats of a backbeat than the beats' alternate, and are no lower on
// the whole: snares unnamed under the hats left 25 grids on the "and"s.
// Between 0.05 and 0.15 no grid of the Hydrogen kits, the soundfonts or the
// tuning songs changed.
constexpr float kHighBandBackbeatLead = 0.1f;
// The midpoints must sound: where their onsets come to under this share of
// the beats', hats or bass notes misnamed there moved grids that sat on every
// kick; the beats stay whatever the labels or the high band say. Of the
// midpoints that were right on the grooves tuned on, the quietest came to
// 0.35 of the beats' on the Hydrogen kits and 0.19 on one synthesised mix,
// given up here; six of the 18 wrong moves there came to 0.15-0.29.
constexpr float kQuietMidpoints = 0.3f;
// Where the kicks went unnamed in a mix, a bass line on the "and"s fills the
// kick band there and holds the grid on its notes. The 150-1,000 Hz level
// tells them apart: a kick's swept body rises there and dies away within
// 140 ms, a bass note's harmonics rise and hold. The burst at a line is the
// lesser of the level's rise (its most from 10 ms before to 40 ms after,
// less its least over the 40 ms before) and its fall (that most less its
// mean from 100 to 140 ms after). The midpoints win where their bursts come
// to this lead over the beats' plus the margin and their onsets to this share
// of the beats'. Of the synthesised mixes whose midpoints were right and
// that no other rule moved, four came to 2.5-6 times the beats' bursts, with
// this margin to spare, and two to 2.0 and 2.2 times, left where they are:
// where the beats were right, two came to 1.9 and 2.2 times, within 0.035 of
// the lead; and one at 0.55 of the onsets would have moved.
constexpr float kBurstLead = 2.0f;
constexpr float kBurstMargin = 0.03f;
constexpr float kSoundingMidpoints = 0.65f;
constexpr double kBurstBefore_s = 0.04, kBurstEarly_s = 0.01, kBurstPeak_s = 0.04;
constexpr double kBurstFallFrom_s = 0.10, kBurstFallTo_s = 0.14;

struct LineScore {
  float kick = 0.0f;      // mean kick hit strength at the lines
  float backbeat = 0.0f;  // how much the snares above their kicks alternate from line to line
  float total() const { return kKickWeight * kick + backbeat; }
};

// Where a segment's lines read their kicks and backbeat from: the named hits;
// the named kicks and every moment's snare or clap odds; or both envelopes.
enum class Evidence { Named, FaintBackbeat, Envelopes };

float mean(float sum, std::size_t count) { return count == 0 ? 0.0f : sum / static_cast<float>(count); }

// The midpoints of the segment's beats, with one more half a beat before the
// first and after the last where the segment and the music have room. One
// after the last within half a beat of the music's end needs a hit on it: the
// last bar rings on past its last beat.
std::vector<double> off_beats(std::span<const double> b, double lo, double hi, double music_end,
                              const BarInputs& in) {
  std::vector<double> out;
  const std::size_t m = b.size();
  const double before = b[0] - 0.5 * (b[1] - b[0]);
  if (before >= lo) out.push_back(before);
  for (std::size_t k = 0; k + 1 < m; ++k) out.push_back(0.5 * (b[k] + b[k + 1]));
  const double half = 0.5 * (b[m - 1] - b[m - 2]);
  const double after = b[m - 1] + half;
  const bool sounds = kick_hit_at(after, in) > 0.0f || snare_hit_at(after, in) > 0.0f;
  if (after < hi && (after <= music_end - half || sounds)) out.push_back(after);
  return out;
}

// The segment's beats moved by `by` seconds, those outside [lo, hi) left out.
std::vector<double> moved_by(std::span<const double> b, double by, double lo, double hi) {
  std::vector<double> out;
  out.reserve(b.size());
  for (double t : b)
    if (t + by >= lo && t + by < hi) out.push_back(t + by);
  return out;
}

// How a segment's lines are read: from which evidence, and for the faint
// backbeat, the odds that count as a full hit: the upper quartile of those
// heard at the lines. Taken at their most, one loud hit left the rest of a
// backbeat too faint to outweigh kicks on the "and"s; at their median, hats on
// six eighths of a bar counted as full as the clap on two.
struct Reading {
  Evidence from = Evidence::Named;
  float faint_full = 1.0f;
};

// The backbeat at t; `named` reads the snares, or for the faint backbeat its odds.
float backbeat_at(double t, const BarInputs& in, Reading r, HitsNear& named) {
  switch (r.from) {
    case Evidence::Named: return named.at(t);
    case Evidence::FaintBackbeat: return std::min(1.0f, named.at(t) / r.faint_full);
    case Evidence::Envelopes: return std::min(1.0f, snare_envelope_at(t, in));
  }
  return 0.0f;
}

LineScore line_score(std::span<const double> lines, const BarInputs& in, Reading r) {
  const bool unnamed = r.from == Evidence::Envelopes;
  HitsNear kicks(in.kicks);
  HitsNear named(r.from == Evidence::FaintBackbeat && in.faint_backbeat ? *in.faint_backbeat : in.snares);
  float kick = 0.0f;
  std::array<float, kBeatsPerBar> sum{};
  std::array<std::size_t, kBeatsPerBar> count{};
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float kick_hit = kicks.at(lines[k]), kick_envelope = kick_envelope_at(lines[k], in);
    kick += unnamed ? std::min(1.0f, kick_envelope) : kick_hit;
    const float under = std::max(kick_hit, kUnnamedKickShare * kick_envelope);
    const float snare = backbeat_at(lines[k], in, r, named);
    sum[k % kBeatsPerBar] += std::max(0.0f, snare - under);
    ++count[k % kBeatsPerBar];
  }
  const float even = mean(sum[0] + sum[2], count[0] + count[2]), odd = mean(sum[1] + sum[3], count[1] + count[3]);
  float backbeat = std::fabs(even - odd);
  // Faint odds can mark a drum once a bar, a rim on the "and" of 4: a backbeat
  // from them sounds on both of its beats of the bar.
  if (r.from == Evidence::FaintBackbeat) {
    std::array<float, kBeatsPerBar> at{};
    for (std::size_t p = 0; p < kBeatsPerBar; ++p) at[p] = mean(sum[p], count[p]);
    backbeat = std::max({0.0f, std::min(at[1], at[3]) - std::max(at[0], at[2]),
                         std::min(at[0], at[2]) - std::max(at[1], at[3])});
  }
  return {mean(kick, lines.size()), backbeat};
}

// The hits from the segment's first beat to its last.
std::size_t hits_within(const std::vector<Hit>& hits, std::span<const double> seg) {
  std::size_t n = 0;
  for (auto it = first_hit_from(hits, seg.front()); it != hits.end() && it->t <= seg.back(); ++it) ++n;
  return n;
}

// What the segment's lines are read from. Its drums went unnamed with fewer
// kick hits and fewer snare hits than one a bar while a snare envelope is
// there. A mix's drums can sound
// nothing like the kits the classifier knows; the backbeat is then read from
// the snare envelope, and the kicks from theirs, each at most as strong as a
// full hit. Where the kicks are named, the named snares alone stand for the
// backbeat, as in a four-on-the-floor groove whose claps sit on its kicks; if
// the snares went unnamed there (a kit's clap under a hat in a mix), the
// moments' snare or clap odds stand for it, faint as they are: a backbeat
// still stands out from the hats and kicks around it.
Evidence evidence_of(std::span<const double> seg, const BarInputs& in) {
  const bool snares_unnamed = hits_within(in.snares, seg) * kBeatsPerBar < seg.size();
  if (!snares_unnamed) return Evidence::Named;
  const std::vector<Hit>& named_kicks = in.kit_kicks ? *in.kit_kicks : in.kicks;
  if (in.snare_env && hits_within(named_kicks, seg) * kBeatsPerBar < seg.size()) return Evidence::Envelopes;
  return in.faint_backbeat ? Evidence::FaintBackbeat : Evidence::Named;
}

Reading reading_of(std::span<const double> seg, std::span<const double> off, const BarInputs& in) {
  Reading r{evidence_of(seg, in)};
  if (r.from != Evidence::FaintBackbeat) return r;
  std::vector<float> heard;
  for (std::span<const double> lines : {seg, off})
    for (double t : lines)
      if (const float odds = faint_backbeat_at(t, in); odds > 0.0f) heard.push_back(odds);
  if (heard.empty() || *std::max_element(heard.begin(), heard.end()) < kFaintestBackbeat) return {Evidence::Named};
  const auto upper = heard.begin() + static_cast<std::ptrdiff_t>(heard.size() * 3 / 4);
  std::nth_element(heard.begin(), upper, heard.end());
  r.faint_full = *upper;
  return r;
}

// The mean onset strength at the lines: the most of the full-band onset
// envelope within 2 frames of each.
float onsets_at(std::span<const double> lines, const BarInputs& in) {
  float sum = 0.0f;
  for (double t : lines) sum += onset_envelope_at(t, in);
  return mean(sum, lines.size());
}

// The mean burst of the 150-1,000 Hz level at the lines (see kBurstLead); 0
// without the level.
float low_mid_bursts(std::span<const double> lines, const BarInputs& in) {
  if (!in.low_mid_level || in.low_mid_level->empty() || lines.empty()) return 0.0f;
  const std::vector<float>& level = *in.low_mid_level;
  const std::int64_t last = static_cast<std::int64_t>(level.size()) - 1;
  auto frame = [&](double t) {
    const double f = std::round(t * in.fps);
    if (!(f > 0.0)) return std::int64_t{0};
    return f >= static_cast<double>(last) ? last : static_cast<std::int64_t>(f);
  };
  auto at = [&](std::int64_t g) { return level[static_cast<std::size_t>(g)]; };
  float sum = 0.0f;
  for (double t : lines) {
    const std::int64_t now = frame(t);
    float least = at(now), most = at(now), later = 0.0f;
    for (std::int64_t g = frame(t - kBurstBefore_s); g < now; ++g) least = std::min(least, at(g));
    for (std::int64_t g = frame(t - kBurstEarly_s), e = frame(t + kBurstPeak_s); g <= e; ++g)
      most = std::max(most, at(g));
    const std::int64_t from = frame(t + kBurstFallFrom_s), to = frame(t + kBurstFallTo_s);
    for (std::int64_t g = from; g <= to; ++g) later += at(g);
    later /= static_cast<float>(to - from + 1);
    sum += std::max(0.0f, std::min(most - least, most - later));
  }
  return sum / static_cast<float>(lines.size());
}

// Lines with their onsets_at, read once for every rule that weighs them.
struct Lines {
  std::span<const double> t;
  float onsets = 0.0f;
};

Lines lines_of(std::span<const double> t, const BarInputs& in) { return {t, onsets_at(t, in)}; }

// Whether the midpoints replace the beats: not where they hardly sound beside
// the beats, nor where the high band keeps a backbeat on the beats; else where
// the labels' totals say so, where kicks' bursts mark the midpoints, or where
// the high band's backbeat at the midpoints does.
bool midpoints_win(Lines seg_lines, Lines off_lines, const BarInputs& in, const LineScore& on_score,
                   const LineScore& off_score) {
  const std::span<const double> seg = seg_lines.t, off = off_lines.t;
  const float on_onsets = seg_lines.onsets, off_onsets = off_lines.onsets;
  if (off_onsets < kQuietMidpoints * on_onsets) return false;
  const HighBand on = high_band(seg, in), mid = high_band(off, in);
  if (on.alternation() - mid.alternation() > kHighBandBackbeatLead) return false;
  if (off_score.total() > kOffBeatLead * on_score.total() + kOffBeatMargin) return true;
  if (off_onsets >= kSoundingMidpoints * on_onsets &&
      low_mid_bursts(off, in) > kBurstLead * low_mid_bursts(seg, in) + kBurstMargin)
    return true;
  return mid.on_both_beats() - on.alternation() > kHighBandBackbeatLead && mid.mean() >= on.mean();
}

// The lines a quarter beat later or earlier, with their onsets, when their
// total wins over `best`, the better total of the beats and the midpoints;
// else none.
struct MovedLines {
  std::vector<double> t;
  float onsets = 0.0f;
};

MovedLines quarter_beat_off(Lines seg, double beat_s, double lo, double hi, const BarInputs& in, Reading r,
                            float best) {
  MovedLines won;
  float most = kQuarterLead * (best + kOffBeatMargin);
  for (const double by : {kQuarterBeat * beat_s, -kQuarterBeat * beat_s}) {
    std::vector<double> lines = moved_by(seg.t, by, lo, hi);
    const float onsets = onsets_at(lines, in);
    if (onsets < seg.onsets) continue;
    const float total = line_score(lines, in, r).total();
    if (total > most) {
      most = total;
      won = {std::move(lines), onsets};
    }
  }
  return won;
}

// The lines moved onto the named drums (drum_hit_shift), those that would
// leave [lo, hi) left where they are, when the onsets at the moved lines are
// at least as strong as at these (`onsets`, their onsets_at): hits named late
// on their attacks must not pull a grid off the attacks that the onsets mark.
void onto_the_drums(std::vector<double>& lines, float onsets, double lo, double hi, const BarInputs& in) {
  if (!in.drums) return;
  const double by = drum_hit_shift(lines, *in.drums);
  if (by == 0.0) return;
  std::vector<double> moved;
  moved.reserve(lines.size());
  for (double t : lines) moved.push_back(t + by >= lo && t + by < hi ? t + by : t);
  if (onsets_at(moved, in) >= onsets) lines = std::move(moved);
}

}  // namespace

std::vector<Hit> named_drums(const LabelledHits& labelled) {
  auto earlier = [](const Hit& a, const Hit& b) { return a.t < b.t; };
  std::vector<Hit> all, merged;
  // Lists each in time order merge, on equal times the earlier list's first,
  // as a stable sort of them one after another orders them.
  for (const std::vector<Hit>* hits : {&labelled.kicks, &labelled.snares, &labelled.claps, &labelled.hats}) {
    if (!std::is_sorted(hits->begin(), hits->end(), earlier)) {
      all.insert(all.end(), hits->begin(), hits->end());
      std::stable_sort(all.begin(), all.end(), earlier);
      continue;
    }
    merged.clear();
    merged.reserve(all.size() + hits->size());
    std::merge(all.begin(), all.end(), hits->begin(), hits->end(), std::back_inserter(merged), earlier);
    all.swap(merged);
  }
  return all;
}

std::vector<double> beats_on_the_beat(const std::vector<double>& beats, const std::vector<TempoSeg>& tempo,
                                      const BarInputs& in, double music_start, double music_end, double duration) {
  std::vector<double> out;
  out.reserve(beats.size() + tempo.size());
  for (std::size_t i = 0; i < tempo.size(); ++i) {
    const bool first = i == 0, last = i + 1 == tempo.size();
    const auto from = std::lower_bound(beats.begin(), beats.end(), tempo[i].start);
    auto to = last ? beats.end() : std::lower_bound(beats.begin(), beats.end(), tempo[i].end);
    to = std::max(to, from);
    const std::span<const double> seg(from, to);
    if (seg.size() < kFewestPhaseBeats) {
      out.insert(out.end(), seg.begin(), seg.end());
      continue;
    }
    const double beat_s = (seg.back() - seg.front()) / static_cast<double>(seg.size() - 1);
    // The moved beats keep more than half a beat after the last beat before
    // them, stay inside the segment and inside the music.
    double lo = std::max(0.0, tempo[i].start);
    if (!out.empty()) lo = std::max(lo, out.back() + 0.5 * beat_s);
    if (first) lo = std::max(lo, music_start - kEarlyShare * beat_s);
    double hi = last ? std::min(duration, music_end + kEarlyShare * beat_s) : tempo[i].end;
    const std::vector<double> off = off_beats(seg, lo, hi, music_end, in);
    const Reading r = reading_of(seg, off, in);
    const LineScore on_score = line_score(seg, in, r), off_score = line_score(off, in, r);
    const Lines on_lines = lines_of(seg, in), off_lines = lines_of(off, in);
    const float best = std::max(on_score.total(), off_score.total());
    MovedLines lines = quarter_beat_off(on_lines, beat_s, lo, hi, in, r, best);
    if (lines.t.empty()) {
      if (midpoints_win(on_lines, off_lines, in, on_score, off_score))
        lines = {off, off_lines.onsets};
      else
        lines = {{seg.begin(), seg.end()}, on_lines.onsets};
    }
    if (tempo[i].grid) onto_the_drums(lines.t, lines.onsets, lo, hi, in);
    out.insert(out.end(), lines.t.begin(), lines.t.end());
  }
  return out;
}

}  // namespace tavrik
