#pragma once
// Splits a drums signal into kick, snare and hat: an STFT, a 12-component
// KL-divergence NMF of its magnitudes (three groups of four components with
// fixed spectral priors and onset-boosted activations), soft masks for kick
// and hat, and the snare as what is left. Deterministic for a given input,
// rate and thread count; kick + snare + hat equals the input up to float
// rounding.
//
// The signal and the magnitudes are read from stores a block of frames at a
// time, and the spectrogram is made again for the masks instead of being
// kept, so the split holds its activations (12 values a frame) and a few
// blocks, whatever the length.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavrik::dsp {
class FloatSource;
class FloatStore;
class RealFft;
}  // namespace tavrik::dsp

namespace tavrik::stems {

using dsp::FloatStore;
class StemSink;

inline constexpr std::size_t kDrumComponents = 12;  // 0-3 kick, 4-7 snare, 8-11 hat

struct DrumStems {
  std::vector<float> kick, snare, hat;
};

// Frame size of the split: 1,024 at up to 24 kHz, else 2,048; hop = size / 4.
std::size_t drum_frame_size(std::uint32_t sample_rate);

// The bins k with lo_hz <= k * rate / size < hi_hz of the onset band of group
// 0 (kick), 1 (snare) or 2 (hat), as [first, end).
struct BinRange {
  std::size_t first = 0, end = 0;
};
BinRange drum_onset_band(int group, std::uint32_t sample_rate);

// Contiguous frame ranges of the factorisation for `threads` workers
// (clamped to 1 .. 16): chunks of ceil(frames / n) frames.
struct FrameRange {
  std::size_t first = 0, end = 0;
};
std::vector<FrameRange> drum_frame_ranges(std::size_t frames, unsigned threads);

// Frames of `size` bins (size / 2 + 1 each), hop size / 4, Hann window;
// frame t starts at sample t * hop - size.
struct DrumSpectrogram {
  std::size_t size = 0, bins = 0, frames = 0;
  std::vector<std::complex<float>> values;  // frames * bins, frame-major
};
class WorkerTeam;
// The transform's frames are shared among the team when one is given.
DrumSpectrogram drum_stft(std::span<const float> input, std::size_t size, WorkerTeam* team = nullptr);
std::vector<float> drum_istft(const DrumSpectrogram& spec, std::size_t length);

// The periodic Hann window of `size` values, for analysis and synthesis alike.
std::vector<float> drum_window(std::size_t size);

// Frame t of the analysis transform into `bins` (size / 2 + 1 values):
// samples t * hop - size .. t * hop - 1 of a signal of `length` samples,
// windowed; `chunk` holds samples chunk_first .. of it, every one the frame
// reaches within the signal, and those outside it count as zero.
void drum_analysis_frame(dsp::RealFft& fft, const std::vector<float>& window, std::span<const float> chunk,
                         std::int64_t chunk_first, std::size_t length, std::size_t t, std::complex<float>* bins);

using FrameShape = std::function<void(std::size_t, std::complex<float>*)>;
// Frame t of the synthesis: its half spectrum passed to `shape`, transformed
// back, scaled by 1 / size and windowed into `contribution` (size values),
// which the overlap-add adds from sample t * hop.
void drum_synthesis_frame(dsp::RealFft& fft, const std::vector<float>& window, const std::complex<float>* bins,
                          std::size_t t, const FrameShape& shape, float* contribution);

// A sample of the inverse: the overlap-added frames over the overlap-added
// squared window, where that weighs anything.
inline float drum_sample(float sum, float power) { return power > 1e-9f ? sum / power : 0.0f; }

// The parts of the inverse: the overlap-added frames, each first passed to
// `shape` (frame index, its bins), the overlap-added squared window, and the
// first divided by the second at each of `length` samples.
std::vector<float> drum_overlap_add(const DrumSpectrogram& spec, const FrameShape& shape);
std::vector<float> drum_window_power(std::size_t size, std::size_t frames);
std::vector<float> drum_normalise(const std::vector<float>& sum, const std::vector<float>& power,
                                  std::size_t size, std::size_t length);

DrumStems split_drums(std::span<const float> input, std::uint32_t sample_rate, unsigned threads);

// Frames the transforms of the split take at a time: a block's samples,
// spectra and frames back in time are what those passes hold.
inline constexpr std::size_t kDrumFramesPerBlock = 1024;

// The split of the `length` samples in `input`, handed to `out` as its kick,
// snare and hat stems in order; `magnitudes` keeps the spectrogram's
// magnitudes for the factorisation's passes. The stems are the same whatever
// the block. What a store or the sink throws ends the split.
void split_drums(const FloatStore& input, std::size_t length, std::uint32_t sample_rate, unsigned threads,
                 FloatStore& magnitudes, StemSink& out, std::size_t frames_per_block = kDrumFramesPerBlock);

}  // namespace tavrik::stems
