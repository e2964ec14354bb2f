#pragma once
// The analysis of one decoded track.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "decode/decode.h"

namespace tavrik {
namespace dsp {
struct Spectrogram;
}

struct AnalyzeOptions {
  std::optional<double> bpm_hint;  // a tempo the estimation prefers
  double min_bpm = 55.0;
  double max_bpm = 215.0;
  std::uint8_t beats_per_bar = 4;
  // Asked every few tens of milliseconds while the analysis runs; true ends it
  // with dsp::Stopped thrown, so that a track nobody waits for any more is let
  // go within a fraction of a second whatever its length.
  std::function<bool()> stop;
  // Where the lists of a track whose samples are not held in memory wait
  // (scratch files); empty: in memory.
  std::filesystem::path scratch_folder;
};

// Called on the analysing thread after each phase with the fraction done.
// What it throws stops the analysis and leaves analyze_track.
using AnalysisProgress = std::function<void(float)>;

// Runs every phase in order (each ending early at options.stop); a track shorter than 2 s gets only its waveform overview.
Analysis analyze_track(const decode::DecodedMono& audio, const AnalyzeOptions& options,
                       const AnalysisProgress& progress);

// Samples per 5 ms frame at rate r (r >= 1).
std::size_t analysis_hop(std::uint32_t r);
// 2,048 from 32,000 Hz on, else 1,024.
std::size_t analysis_fft_size(std::uint32_t sample_rate);
// The spectrogram every phase reads: analysis_hop(r) and analysis_fft_size(r),
// bands of a twelfth of an octave from 30 Hz to 16 kHz, uncompressed (r >= 1).
dsp::Spectrogram analysis_spectrogram(const dsp::Samples& samples, std::uint32_t r);
// Its percussive part: the median split over 31 frames and 9 bands.
std::vector<float> analysis_percussive(const dsp::Spectrogram& spec);
// Tempo of the longest segment (the last of equally long ones); 120 without segments.
double track_bpm(const std::vector<TempoSeg>& tempo);

}  // namespace tavrik
