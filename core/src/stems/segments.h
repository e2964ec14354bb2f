#pragma once
// The segmented separation: a stereo track normalised, cut into overlapping
// model windows run on worker threads, blended back with tent weights, and
// brought to six mono stems at 22,050 Hz (kick, snare, hat, bass, vocals, other).
//
// Nothing of the track is held whole beyond the caller's own channels: the
// level (mean and deviation of the mid signal) is found in a first pass over
// the track brought to the model's rate a piece at a time; then each window
// is brought to that rate and normalised when a worker takes it, and the
// windows are blended in order as they finish, each blended piece going on
// to be brought to 22,050 Hz and written. The drums go to a store that the
// drum split reads back. The stems are the same, bit for bit, as those of the
// whole track held at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/result.h"
#include "stems/resample.h"

namespace tavrik::dsp {
class FloatSource;
class FloatStore;
}  // namespace tavrik::dsp

namespace tavrik::stems {

struct StemModel;
using dsp::FloatSource;
using dsp::FloatStore;
class StemSink;

inline constexpr std::uint32_t kModelRate = 44100;
inline constexpr std::uint32_t kStemRate = 22050;
inline constexpr std::size_t kWindowStride = 257985;  // three quarters of a window

// One model run: two normalised windows of 343,980 samples in, four sources
// of two channels out (2,751,840 values), or an error text.
using ModelRun =
    std::function<json::Result<std::vector<float>>(std::span<const float> left, std::span<const float> right)>;
// Called from several threads at once with fractions 0 .. 1.
using Progress = std::function<void(float)>;

using Tracks = std::vector<std::vector<float>>;

// Where each of the model's four sources lies in what separate_segments gives.
enum SourceIndex : std::size_t { kDrumsSource, kBassSource, kOtherSource, kVocalsSource };

// A track's two channels at the model's rate, each piece brought there when
// it is read.
class ModelChannels {
 public:
  // Channels of `left_length` and `right_length` samples at `sample_rate`,
  // which must outlive this.
  ModelChannels(const FloatSource& left, std::size_t left_length, const FloatSource& right,
                std::size_t right_length, std::uint32_t sample_rate);
  ModelChannels(std::span<const float> left, std::span<const float> right, std::uint32_t sample_rate);
  // Channels already at the model's rate (or taken at whatever rate they are).
  ModelChannels(std::span<const float> left, std::span<const float> right);
  ~ModelChannels();
  // The shorter channel's length at the model's rate.
  std::size_t length() const { return length_; }
  // Samples first .. first + count - 1 of both channels, all below length().
  void read(std::size_t first, std::size_t count, float* left, float* right) const;

 private:
  std::unique_ptr<FloatSource> owned_[2];  // the spans' sources, when given spans
  const FloatSource* channels_[2];
  std::size_t lengths_[2];
  SincResampler conversion_;
  std::size_t length_;
};

// Receives the four blended sources (drums, bass, other, vocals) in order, a
// piece at a time: samples first .. first + size - 1 of each, normalisation
// undone. Called by one worker at a time.
using SourcePiece = std::function<void(std::size_t first, const Tracks& piece)>;

// Runs the windows of `in` and hands the blended sources to `sink` as they
// are final. "empty audio", "cancelled" (seen after the windows ran) or the
// model error text stored last; what the sink throws ends the call with it.
std::optional<std::string> blend_segments(const ModelChannels& in, unsigned workers, const ModelRun& run,
                                          const Progress& progress, const std::atomic<bool>& cancel,
                                          const SourcePiece& sink);

// The four mono sources (drums, bass, other, vocals) of the shorter channel's
// length at the input's rate. "empty audio", "cancelled" (seen after the
// windows ran) or the first model error text stored last.
json::Result<Tracks> separate_segments(std::span<const float> left, std::span<const float> right, unsigned workers,
                                       const ModelRun& run, const Progress& progress,
                                       const std::atomic<bool>& cancel);

// The six stems at 22,050 Hz of a track, in two steps, so that the caller
// can let go of the track between them. Samples per stem of a track whose
// channels hold `left` and `right` samples at `sample_rate`:
std::size_t stem_length(std::size_t left, std::size_t right, std::uint32_t sample_rate);
// First the windows of the track `in` with the model run by `run`: bass,
// vocals and other go to `out` as they are made, the drums to `drums`.
// "empty audio", "cancelled", the model's error text or a store's or the
// sink's text.
std::optional<std::string> separate_sources(const ModelRun& run, const ModelChannels& in, unsigned workers,
                                            const Progress& progress, const std::atomic<bool>& cancel,
                                            FloatStore& drums, StemSink& out);
// Then the drums split into kick, snare and hat to `out`, the spectrogram's
// magnitudes kept in `magnitudes`. A store's or the sink's text.
std::optional<std::string> split_drum_stem(const FloatStore& drums, std::size_t length, unsigned workers,
                                           const Progress& progress, FloatStore& magnitudes, StemSink& out);

// The six stems held in memory, with the model run by `run` (run_stem_model
// of the loaded model in the application).
json::Result<Tracks> separate_stems(const ModelRun& run, std::span<const float> left, std::span<const float> right,
                                    std::uint32_t sample_rate, unsigned workers, const Progress& progress,
                                    const std::atomic<bool>& cancel);
// run_stem_model bound to `model`, which must outlive it.
ModelRun model_run_of(const StemModel& model);
json::Result<Tracks> separate_stems(const StemModel& model, std::span<const float> left,
                                    std::span<const float> right, std::uint32_t sample_rate, unsigned workers,
                                    const Progress& progress, const std::atomic<bool>& cancel);

// Separation workers: processors - 1 (at least 1), one per 2.4 GiB of total
// memory (at most 2 when it is unknown), never more than 12.
unsigned separation_worker_count(unsigned processors, std::optional<double> memory_gib);
// The machine's physical memory in GiB, when the system tells it.
std::optional<double> total_memory_gib();

// The tent that blends overlapping windows: i + 1 up to the peak at 171,990,
// then 343,980 - i, all divided by the peak value 171,991.
std::vector<float> window_weights();

}  // namespace tavrik::stems
