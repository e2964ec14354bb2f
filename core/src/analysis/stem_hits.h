#pragma once
// Vocal and bass hits made again from separated stems instead of the mix.
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analysis.h"

namespace tavrik {

// The hits of one stem (kind vocal or bass), in time order: onset peaks of its
// band, kept where the band and the frame are loud enough, their times refined
// and their beat positions set. None for a stem under a second, too quiet or
// without qualifying peaks.
std::vector<Hit> stem_onset_pass(const std::vector<float>& samples, std::uint32_t sample_rate,
                                 std::span<const double> beat_times, HitKind kind);

// The analysis with its vocal hits (and, when the bass stem lasts a second or
// more, its bass hits) made from the stems, and `vocals` true.
Analysis reanalyze_with_stems(const Analysis& analysis, const std::vector<float>& vocals,
                              const std::vector<float>& bass, std::uint32_t sample_rate);

}  // namespace tavrik
