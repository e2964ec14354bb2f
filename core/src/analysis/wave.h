#pragma once
// Waveform overview of a track.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "dsp/samples.h"

namespace tavrik {
namespace dsp {
struct Spectrogram;
}

// Peak column always; low, mid and high only with a spectrogram.
// log1000, when given, is the spectrogram's log_compressed with g = 1000.
Wave build_wave(const dsp::Samples& samples, std::uint32_t sample_rate, const dsp::Spectrogram* spec,
                const std::vector<float>* log1000 = nullptr);

// Appends one byte per block: the mean log level of bands [band_begin, band_end)
// over each block's frames, relative to the 99.5th percentile.
void band_column(std::size_t n_blocks, double block_seconds, const dsp::Spectrogram& spec, std::size_t band_begin,
                 std::size_t band_end, std::vector<std::uint8_t>& out, const std::vector<float>* log1000 = nullptr);

}  // namespace tavrik
