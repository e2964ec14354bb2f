#pragma once
// The segmented separation: a stereo track normalised, cut into overlapping
// model windows run on worker threads, blended back with tent weights, and
// brought to six mono stems at 22,050 Hz (kick, snare, hat, bass, vocals, other).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "json/result.h"

namespace tavrik::stems {

struct StemModel;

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

// The four mono sources (drums, bass, other, vocals) of the shorter channel's
// length at the input's rate. "empty audio", "cancelled" (seen after the
// windows ran) or the first model error text stored last.
json::Result<Tracks> separate_segments(std::span<const float> left, std::span<const float> right, unsigned workers,
                                       const ModelRun& run, const Progress& progress,
                                       const std::atomic<bool>& cancel);

// The six stems at 22,050 Hz of a track at `sample_rate`, with the model run
// by `run` (run_stem_model of the loaded model in the application).
json::Result<Tracks> separate_stems(const ModelRun& run, std::span<const float> left, std::span<const float> right,
                                    std::uint32_t sample_rate, unsigned workers, const Progress& progress,
                                    const std::atomic<bool>& cancel);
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
