#pragma once
// The factorisation inside the drum split: priors, seeded templates, onset
// boosts and the two multiplicative update passes. Used only by drum_split.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stems/drum_split.h"
#include "stems/stem_store.h"

namespace tavrik::stems::nmf {

// V ~ W A with W: 12 templates of `bins` values, A: 12 activations per frame.
struct Factors {
  std::size_t bins = 0, frames = 0;
  const FloatStore* v = nullptr;  // magnitudes + 1e-10, frame-major (frames * bins), read in blocks of frames
  std::vector<float> w;       // templates, component-major (12 * bins)
  std::vector<float> wt;      // the same templates, bin-major (bins * 12)
  std::vector<float> a;       // activations, frame-major (frames * 12)
  std::vector<float> limits;  // band limit of each group, group-major (3 * bins)
};

// What one update pass reads besides its frames.
struct PassInput {
  const Factors* f;
  const float* template_sums;  // s[c] = sum_k W[c][k] + 1e-10
};

// The onset energy of one frame's magnitudes in a group's band:
// ln(1 + 100 * sum of the band's magnitudes).
float onset_energy(const float* v_row, BinRange band);

// Onset energies of the three groups, one per frame each (empty for a group
// whose band is empty), and the sum of every magnitude in frame and bin order.
struct MagnitudeSummary {
  std::array<std::vector<float>, 3> energies;
  float total = 0.0f;
};

// Frequencies, priors and band limits of the groups at `sample_rate`, the
// seeded templates (rows summing to 1) and the boosted starting activations.
void initialise(Factors& f, std::size_t size, std::uint32_t sample_rate, const MagnitudeSummary& summary);

// Multiplicative update of the activations of frames [first, end):
//   A[c][t] <- A[c][t] * (sum_k W[c][k] V[t][k] / (W A)[t][k]) / s[c]
// writes only a[first * 12 .. end * 12).
void activation_pass(std::span<float> a_slice, std::size_t first, const PassInput& in);

// The template numerators of frames [first, end): acc[c][k] = sum_t q[t][k] A[c][t]
// with q = V / (W A); 12 * bins values, component-major.
std::vector<float> template_pass(std::size_t first, std::size_t end, const PassInput& in);

// Folds the ranges' numerators into W (in range order), applies the band
// limits and renormalises each template, moving its scale into A.
void update_templates(Factors& f, const std::vector<std::vector<float>>& numerators);

void refresh_transposed(Factors& f);

}  // namespace tavrik::stems::nmf
