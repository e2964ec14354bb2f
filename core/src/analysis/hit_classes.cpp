#include "analysis/hit_classes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "analysis/hat_gate.h"
#include "analysis/toolkit.h"
#include "analysis/track_model.h"
#include "dsp/lanes.h"
#include "dsp/parallel.h"

namespace tavrik {

// The trained networks: the features and their differences from the track's
// medians scaled as (x - mean) / scale, then a hidden layer of rectified sums,
// then one logistic output per class. hit_class_weights.cpp learnt the kits
// alone and with a bass and a pad; hit_class_music_weights.cpp also learnt
// their kicks and snares under the music of whole songs (train_hits.py
// --song-music --song-music-outputs kick,snare --namespace hit_weights_music),
// and is asked only for the kicks that the first one did not name;
// hit_class_music_snare_weights.cpp learnt the same and the snares of the tuning
// songs themselves (--songs --song-outputs snare --namespace
// hit_weights_music_snare), and is asked for the snares the first one did not
// name. Taught the songs' kicks too, the second one found more of a song's kicks
// but took bass notes and claps of kits it had not heard for kicks.
// hit_class_music_hat_weights.cpp was taught hats alone under the songs' music
// and in the tuning songs themselves (--song-music-outputs hat --songs
// --song-outputs hat --namespace hit_weights_music_hat) and is asked of every
// hat the first one names: taught the songs, it no longer lets their snares
// and music through as hats.
namespace hit_weights {
extern const std::size_t kHidden;
extern const float kMean[kNetInputs], kScale[kNetInputs];
extern const float kW1[], kB1[], kW2[], kB2[kHitClasses];
}  // namespace hit_weights
namespace hit_weights_music {
extern const std::size_t kHidden;
extern const float kMean[kNetInputs], kScale[kNetInputs];
extern const float kW1[], kB1[], kW2[], kB2[kHitClasses];
}  // namespace hit_weights_music
namespace hit_weights_music_hat {
extern const std::size_t kHidden;
extern const float kMean[kNetInputs], kScale[kNetInputs];
extern const float kW1[], kB1[], kW2[], kB2[kHitClasses];
}  // namespace hit_weights_music_hat
namespace hit_weights_music_snare {
extern const std::size_t kHidden;
extern const float kMean[kNetInputs], kScale[kNetInputs];
extern const float kW1[], kB1[], kW2[], kB2[kHitClasses];
}  // namespace hit_weights_music_snare

namespace {

constexpr std::size_t kMostHidden = 32;  // hidden units a network may have, a multiple of 4

struct HitNet {
  const std::size_t& hidden;
  const float *mean, *scale, *w1, *b1, *w2, *b2;
  // The first layer's weights four hidden units at a time, input by input:
  // lanes[(h / 4) * kNetInputs + i][h % 4] is w1[h * kNetInputs + i].
  std::vector<dsp::Lanes> lanes = four_at_a_time(hidden, w1);

  static std::vector<dsp::Lanes> four_at_a_time(std::size_t hidden, const float* w1) {
    if (hidden > kMostHidden) throw std::logic_error("hit network: more hidden units than net_odds holds");
    std::vector<dsp::Lanes> out((hidden + 3) / 4 * kNetInputs, dsp::Lanes{});
    for (std::size_t h = 0; h < hidden; ++h)
      for (std::size_t i = 0; i < kNetInputs; ++i) out[h / 4 * kNetInputs + i][h % 4] = w1[h * kNetInputs + i];
    return out;
  }
};
namespace kit = hit_weights;
namespace music = hit_weights_music;
namespace music_hat = hit_weights_music_hat;
namespace music_snare = hit_weights_music_snare;
const HitNet kKitNet{kit::kHidden, kit::kMean, kit::kScale, kit::kW1, kit::kB1, kit::kW2, kit::kB2};
const HitNet kMusicNet{music::kHidden, music::kMean, music::kScale, music::kW1, music::kB1, music::kW2, music::kB2};
const HitNet kMusicHatNet{music_hat::kHidden, music_hat::kMean,   music_hat::kScale, music_hat::kW1,
                          music_hat::kB1,     music_hat::kW2,     music_hat::kB2};
const HitNet kMusicSnareNet{music_snare::kHidden, music_snare::kMean, music_snare::kScale, music_snare::kW1,
                            music_snare::kB1,     music_snare::kW2,   music_snare::kB2};

HitClassOdds net_odds(const HitNet& net, const HitFeatures& f, const HitFeatures& medians) {
  std::array<float, kNetInputs> x;
  for (std::size_t i = 0; i < kHitFeatures; ++i) {
    x[i] = (f[i] - net.mean[i]) / net.scale[i];
    x[kHitFeatures + i] = (f[i] - medians[i] - net.mean[kHitFeatures + i]) / net.scale[kHitFeatures + i];
  }
  HitClassOdds out{};
  std::array<float, kHitClasses> sum{};
  for (std::size_t c = 0; c < kHitClasses; ++c) sum[c] = net.b2[c];
  // Four hidden units' sums side by side, each lane adding in the inputs'
  // order as a sum of its own would.
  std::array<float, kMostHidden> hidden{};
  for (std::size_t h0 = 0; h0 < net.hidden; h0 += 4) {
    dsp::Lanes a{};
    for (std::size_t l = 0; l < 4 && h0 + l < net.hidden; ++l) a[l] = net.b1[h0 + l];
    const dsp::Lanes* w = net.lanes.data() + h0 / 4 * kNetInputs;
    for (std::size_t i = 0; i < kNetInputs; ++i) a += w[i] * x[i];
    dsp::store_lanes(hidden.data() + h0, a);
  }
  for (std::size_t h = 0; h < net.hidden; ++h) {
    const float a = hidden[h];
    if (a <= 0.0f) continue;
    for (std::size_t c = 0; c < kHitClasses; ++c) sum[c] += net.w2[c * net.hidden + h] * a;
  }
  for (std::size_t c = 0; c < kHitClasses; ++c) out[c] = 1.0f / (1.0f + std::exp(-sum[c]));
  return out;
}

// Candidates of one moment: closer than a kick's attack and a layered clap.
constexpr double kSameMoment_s = 0.015;
// Places among the network's outputs (kick, snare, clap, hat).
constexpr std::size_t kSnareClass = 1;
constexpr std::size_t kClapClass = 2;
constexpr std::size_t kHatClass = 3;
// A class sounds where its probability is above even.
constexpr float kSounds = 0.5f;
// The music network's odds that make a kick or a snare: at even odds it also
// takes the bass notes of a kit it never heard for kicks, where no kick plays.
constexpr float kMusicSounds = 0.65f;
// The third network's odds that keep a hat the first one named: taught hats
// under songs' music, it turns down the music's own sharp moments.
constexpr float kMusicHat = 0.3f;
// A track's own model of a class (track_model.h) is fit on its moments named
// at kSureOdds or more (on every kick named, where too few kicks are that
// sure) against those under kRuledOutOdds, and names a moment
// at its own odds of kTrackNames or more, but never one the networks all but
// ruled out: taught too few moments to learn them all, it took some of a kit's
// snares for kicks. A snare needs the snare band's detector too, as under the
// music network, and odds of 0.8: at even odds it took many of a song's other
// moments for snares. Under the hats' own gates a hats' model added nothing.
constexpr float kSureOdds = 0.8f;
constexpr float kRuledOutOdds = 0.2f;
constexpr float kLeastOdds = 0.01f;
constexpr float kNever = 2.0f;
constexpr std::array<float, kHitClasses> kTrackNames{0.5f, 0.8f, 0.5f, kNever};
// One kick per kick: a second one this soon is its tail or its click.
constexpr double kKickGap_s = 0.05;
// A kick the track's model adds this close to one the networks named is that
// kick's tail: a long kick's tail 51 ms on was taken for a second kick.
constexpr double kTrackKickGap_s = 0.1;

bool near_any(const std::vector<double>& sorted, double t, double within) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), t - within);
  return it != sorted.end() && *it <= t + within;
}

// A long track's medians come from evenly spaced moments, at most this many:
// the list stays small, and a song of a few minutes has its every moment counted.
constexpr std::size_t kMostMedianMoments = 4096;
// Moments are labelled side by side in pieces of at least this many.
constexpr std::size_t kLeastMomentsApiece = 512;
// The threads for the medians' moments beside the one of the hat gate.
constexpr std::size_t kLabellingWeight = 4;
// The strength is the class's envelope at its most, from 2 frames before the
// moment's frame to 4 after.
constexpr std::size_t kStrengthLeadFrames = 2, kStrengthTailFrames = 4;

float envelope_peak(const std::vector<float>& E, std::size_t j) {
  if (E.empty()) return 0.0f;
  const std::size_t a = j >= kStrengthLeadFrames ? j - kStrengthLeadFrames : 0;
  const std::size_t b = std::min(E.size() - 1, j + kStrengthTailFrames);
  float top = 0.0f;
  for (std::size_t k = a; k <= b && k < E.size(); ++k) top = std::max(top, E[k]);
  return top;
}

struct Found {
  double t = 0.0;
  float odds = 0.0f, level = 0.0f;
};

// Hits of one class, the more probable of two closer than gap_s kept.
std::vector<Hit> class_hits(const std::vector<Found>& found, HitKind kind, double gap_s) {
  std::vector<Found> kept;
  for (const Found& f : found) {
    if (!kept.empty() && f.t - kept.back().t < gap_s) {
      if (f.odds > kept.back().odds) kept.back() = f;
      continue;
    }
    kept.push_back(f);
  }
  std::vector<float> levels;
  for (const Found& f : kept) levels.push_back(f.level);
  std::vector<Hit> hits;
  if (kept.empty()) return hits;
  const StrengthScale strength(levels);
  for (const Found& f : kept) {
    Hit h;
    h.t = f.t;
    h.kind = kind;
    h.s = strength(f.level);
    hits.push_back(h);
  }
  return hits;
}

}  // namespace

std::vector<HitMoment> hit_moments(const DrumHits& d, double fps, std::size_t n_frames) {
  struct Candidate {
    double t;
    bool onset, kick, snare;
  };
  std::vector<Candidate> all;
  for (const Hit& h : d.onsets) all.push_back({h.t, true, false, false});
  for (const Hit& h : d.kicks) all.push_back({h.t, false, true, false});
  for (const Hit& h : d.snares) all.push_back({h.t, false, false, true});
  for (const Hit& h : d.hats) all.push_back({h.t, false, false, false});
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.t < b.t; });
  std::vector<HitMoment> out;
  double first = 0.0;
  bool has_onset = false;
  for (const Candidate& c : all) {
    if (out.empty() || c.t - first >= kSameMoment_s) {
      out.push_back({c.t, -1.0, false, 0});
      first = c.t;
      has_onset = false;
    }
    HitMoment& m = out.back();
    if (c.onset && !has_onset) {
      m.t = c.t;
      has_onset = true;
    }
    if (c.kick && m.kick_t < 0.0) m.kick_t = c.t;
    m.snare = m.snare || c.snare;
  }
  for (HitMoment& m : out) m.frame = hit_frame(m.t, fps, n_frames);
  return out;
}

HitFeatures track_medians(const std::vector<HitFeatures>& moments) {
  HitFeatures out{};
  const std::size_t n = moments.size();
  if (n == 0) return out;
  std::vector<float> v(n);
  for (std::size_t i = 0; i < kHitFeatures; ++i) {
    for (std::size_t k = 0; k < n; ++k) v[k] = moments[k][i];
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(v.begin(), mid, v.end());
    const float upper = *mid;
    // An even count takes the mean of the two middle values.
    out[i] = n % 2 ? upper : 0.5f * (upper + *std::max_element(v.begin(), mid));
  }
  return out;
}

HitClassOdds hit_class_odds(const HitFeatures& f, const HitFeatures& medians) {
  return net_odds(kKitNet, f, medians);
}

LabelledHits label_hits(const DrumHits& d, const BandEnvelopes& env, double fps, const dsp::Spectrogram& s,
                        const dsp::Samples& samples, std::uint32_t sample_rate) {
  const FeatureBands bands = feature_bands(s);
  const std::array<const std::vector<float>*, kHitClasses> level_of{&env.kick_env, &env.snare_env, &env.snare_env,
                                                                    &env.hat_env};
  const std::vector<HitMoment> moments = hit_moments(d, fps, s.n_frames);
  // Each moment's features and labels read only its own samples and the
  // track's medians: the moments go in pieces side by side, each piece's
  // lists joined in order. The hat gate reads the spectrogram alone: made
  // beside the features and the medians.
  std::vector<HitFeatures> features(moments.size());
  const std::size_t step = (moments.size() + kMostMedianMoments - 1) / kMostMedianMoments;
  HitFeatures medians{};
  HatGate gate;
  dsp::parallel_parts({kLabellingWeight, 1}, [&](std::size_t part) {
    if (part == 1) {
      gate = hat_gate(bands);
      return;
    }
    dsp::parallel_chunks(moments.size(), kLeastMomentsApiece, [&](std::size_t b, std::size_t e) {
      std::vector<std::size_t> frames;
      std::vector<double> times;
      for (std::size_t k = b; k < e; ++k) {
        frames.push_back(moments[k].frame);
        times.push_back(moments[k].t);
      }
      std::vector<HitFeatures> piece = hit_features(bands, frames, times, samples, sample_rate);
      std::move(piece.begin(), piece.end(), features.begin() + static_cast<std::ptrdiff_t>(b));
    });
    std::vector<HitFeatures> sampled;
    for (std::size_t k = 0; k < moments.size(); k += step) sampled.push_back(features[k]);
    medians = track_medians(sampled);
  });
  // Every moment's own features on the kits' network's scale, and each class's
  // odds and whether it was named, for the track's own models.
  std::vector<float> rows(moments.size() * kHitFeatures);
  struct ClassMoments {
    std::vector<float> odds;
    std::vector<std::uint8_t> named;  // bytes, not bits: pieces write their own moments' side by side
    std::vector<std::size_t> sure, none;
  };
  std::array<ClassMoments, kHitClasses> per_class;
  for (ClassMoments& c : per_class) {
    c.odds.resize(moments.size());
    c.named.resize(moments.size());
  }
  // What a piece of the moments adds to the lists, in time order.
  struct Piece {
    std::vector<Hit> faint;
    std::vector<Found> kit_kicks, music_kicks;
    std::array<std::vector<Found>, kHitClasses> found;
    std::array<std::vector<std::size_t>, kHitClasses> sure, none;
  };
  auto label = [&](std::size_t k, Piece& p) {
    const HitMoment& m = moments[k];
    const HitFeatures& f = features[k];
    HitClassOdds odds = hit_class_odds(f, medians);
    const float backbeat = std::max(odds[kSnareClass], odds[kClapClass]);
    if (backbeat >= kFaintBackbeat) p.faint.push_back({m.t, HitKind::Snare, backbeat});
    // A kick at its candidate's time, where its low end starts.
    const double kick_at = m.kick_t >= 0.0 ? m.kick_t : m.t;
    const float kick_level = envelope_peak(env.kick_env, m.frame);
    for (std::size_t i = 0; i < kHitFeatures; ++i) rows[k * kHitFeatures + i] = (f[i] - kit::kMean[i]) / kit::kScale[i];
    HitClassOdds told = odds;
    std::array<bool, kHitClasses> named{};
    named[0] = odds[0] > kSounds;
    if (named[0]) p.kit_kicks.push_back({kick_at, odds[0], kick_level});
    // A kick or a snare under a whole song's music, where the kick or snare
    // band's own detector heard one.
    const bool may_kick = !(odds[0] > kSounds) && m.kick_t >= 0.0;
    const bool may_snare = !(odds[kSnareClass] > kSounds) && m.snare;
    if (may_kick) {
      const float in_music = net_odds(kMusicNet, f, medians)[0];
      told[0] = std::max(told[0], in_music);
      if (in_music > kMusicSounds) {
        p.music_kicks.push_back({kick_at, in_music, kick_level});
        named[0] = true;
      }
    }
    if (may_snare) {
      const float in_music = net_odds(kMusicSnareNet, f, medians)[kSnareClass];
      told[kSnareClass] = std::max(told[kSnareClass], in_music);
      if (in_music > kMusicSounds) odds[kSnareClass] = in_music;
    }
    for (std::size_t c = 1; c < kHitClasses; ++c) {
      if (!(odds[c] > kSounds)) continue;
      if (c == kHatClass && !heard_as_hat(gate, m.frame)) continue;
      // A song's own music has moments the first network takes for hats.
      if (c == kHatClass && !(net_odds(kMusicHatNet, f, medians)[kHatClass] >= kMusicHat)) continue;
      p.found[c].push_back({m.t, odds[c], envelope_peak(*level_of[c], m.frame)});
      named[c] = true;
    }
    for (std::size_t c = 0; c < kHitClasses; ++c) {
      ClassMoments& cm = per_class[c];
      cm.odds[k] = told[c];
      cm.named[k] = named[c];
      if (named[c] && told[c] >= kSureOdds) p.sure[c].push_back(k);
      if (told[c] < kRuledOutOdds) p.none[c].push_back(k);
    }
  };
  const std::size_t piece_count =
      std::min(dsp::parallel_width(), std::max<std::size_t>(1, moments.size() / kLeastMomentsApiece));
  std::vector<Piece> pieces(piece_count);
  dsp::parallel_tasks(piece_count, [&](std::size_t i) {
    for (std::size_t k = moments.size() * i / piece_count, end = moments.size() * (i + 1) / piece_count; k < end; ++k)
      label(k, pieces[i]);
  });
  std::vector<Hit> faint;
  std::vector<Found> kit_kicks, music_kicks;
  std::array<std::vector<Found>, kHitClasses> found;
  const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  for (const Piece& p : pieces) {
    append(faint, p.faint);
    append(kit_kicks, p.kit_kicks);
    append(music_kicks, p.music_kicks);
    for (std::size_t c = 0; c < kHitClasses; ++c) {
      append(found[c], p.found[c]);
      append(per_class[c].sure, p.sure[c]);
      append(per_class[c].none, p.none[c]);
    }
  }
  // The hits that the music hid from the networks, by the track's own.
  const auto by_time = [](const Found& a, const Found& b) { return a.t < b.t; };
  std::merge(kit_kicks.begin(), kit_kicks.end(), music_kicks.begin(), music_kicks.end(), std::back_inserter(found[0]),
             by_time);
  // Each class's model reads its own moments: the classes go side by side.
  dsp::parallel_tasks(kHitClasses, [&](std::size_t c) {
    if (kTrackNames[c] > 1.0f) return;
    const ClassMoments& cm = per_class[c];
    // Too few kicks named at sure odds (a kit's kick under a mix's bass line,
    // half of its kicks named at middling odds): every kick named teaches it.
    std::vector<std::size_t> taught = cm.sure;
    if (c == 0 && taught.size() < kLeastSureMoments) {
      taught.clear();
      for (std::size_t k = 0; k < moments.size(); ++k)
        if (cm.named[k]) taught.push_back(k);
    }
    const TrackModel model = fit_track_model(rows, kHitFeatures, taught, cm.none);
    // The kicks named, in time order, that a kick of the model's may not follow or lead too closely.
    std::vector<double> named_at;
    if (c == 0)
      for (const Found& f : found[c]) named_at.push_back(f.t);
    std::sort(named_at.begin(), named_at.end());
    std::vector<Found> more;
    for (std::size_t k = 0; model.fit && k < moments.size(); ++k) {
      const HitMoment& m = moments[k];
      if (cm.named[k] || !(cm.odds[k] >= kLeastOdds) || (c == kSnareClass && !m.snare)) continue;
      const float p = track_model_odds(model, rows.data() + k * kHitFeatures);
      if (!(p >= kTrackNames[c])) continue;
      const double t = c == 0 && m.kick_t >= 0.0 ? m.kick_t : m.t;
      if (c == 0 && near_any(named_at, t, kTrackKickGap_s)) continue;
      more.push_back({t, p, envelope_peak(*level_of[c], m.frame)});
    }
    if (more.empty()) return;
    std::vector<Found> all;
    std::merge(found[c].begin(), found[c].end(), more.begin(), more.end(), std::back_inserter(all), by_time);
    found[c] = std::move(all);
  });
  return {class_hits(found[0], HitKind::Kick, kKickGap_s), class_hits(found[1], HitKind::Snare, kHitGap_s),
          class_hits(found[2], HitKind::Clap, kHitGap_s), class_hits(found[3], HitKind::Hat, kHitGap_s),
          class_hits(kit_kicks, HitKind::Kick, kKickGap_s), std::move(faint)};
}

std::vector<Hit> backbeat_hits(const LabelledHits& labelled) {
  std::vector<Hit> all = labelled.snares;
  all.insert(all.end(), labelled.claps.begin(), labelled.claps.end());
  std::stable_sort(all.begin(), all.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  std::vector<Hit> out;
  for (const Hit& h : all) {
    if (!out.empty() && h.t - out.back().t < kSameMoment_s) {
      out.back().s = std::max(out.back().s, h.s);
      continue;
    }
    out.push_back(h);
  }
  return out;
}

}  // namespace tavrik
