#pragma once
// A model of one class's sound in one track, fit on the track's own moments.
//
// A song's music hides many of its drums from the networks, which learnt
// kits they heard alone or under other music; the same kick or snare sample
// still sounds through the whole song. A linear model of the moments'
// features, fit on the moments the networks are sure are of the class against
// those they all but rule out, picks out the rest of that sound. It is a fixed
// number of full passes of float sums in a fixed order, so a track gets the
// same model everywhere.
#include <cstddef>
#include <vector>

namespace tavrik {

// Too few sure moments to learn a sound from: no model.
inline constexpr std::size_t kLeastSureMoments = 8;

struct TrackModel {
  std::vector<float> w;  // per feature
  float b = 0.0f;
  bool fit = false;
};

// rows: every moment's features, `dims` floats each, on a common scale.
// Fit on the moments of `sure` (of the class) against those of `ruled_out`,
// at most 1,024 evenly spaced of each, the two weighed equal; no model where
// either has fewer than kLeastSureMoments.
TrackModel fit_track_model(const std::vector<float>& rows, std::size_t dims, const std::vector<std::size_t>& sure,
                           const std::vector<std::size_t>& ruled_out);

// The model's odds that the moment of those features is of the class.
float track_model_odds(const TrackModel& m, const float* row);

}  // namespace tavrik
