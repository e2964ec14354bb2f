#pragma once
// Pitch-class profile of a track on its own frame grid.
#include <array>
#include <cstdint>
#include <vector>

#include "dsp/samples.h"

namespace tavrik {

using ChromaRow = std::array<float, 12>;  // index 0 = C .. 11 = B

struct Chroma {
  std::vector<ChromaRow> rows;  // unit length or all zeros; never empty
  double step = 0.0;            // seconds between frames; frame j at j * step
};

// FFT size of the chroma: 8,192 from 32,000 Hz on, else 4,096.
std::size_t chroma_fft_size(std::uint32_t input_rate);

// One frame every quarter window, each the Hann-windowed magnitudes of 55 Hz
// to 2 kHz summed per pitch class and normalised. r is the rate of the
// samples (at least 1) and chooses the window.
Chroma compute_chroma(const dsp::Samples& samples, std::uint32_t r);

// Unit-length sum of the frames nearest to from .. to (all zeros over silence).
ChromaRow section_chroma(const Chroma& chroma, double from, double to);

}  // namespace tavrik
