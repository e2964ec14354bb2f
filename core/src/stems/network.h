#pragma once
// The separation network as the model run sees it: one call that takes the
// waveform and spectrogram inputs and gives the network's outputs. The ONNX
// engine sits behind this, so the transform, the driver and their tests do not
// depend on it.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json/result.h"

namespace tavrik::stems {

inline constexpr std::size_t kModelWindow = 343980;  // samples per channel, 7.8 s at 44.1 kHz
inline constexpr std::size_t kModelBins = 2048;
inline constexpr std::size_t kModelFrames = 336;
inline constexpr std::size_t kSpecValues = 4 * kModelBins * kModelFrames;  // 2,752,512
inline constexpr std::size_t kSources = 4;  // drums, bass, other, vocals
inline constexpr std::size_t kWaveOutValues = kSources * 2 * kModelWindow;  // 2,751,840
inline constexpr std::size_t kSpecOutValues = kSources * kSpecValues;      // 11,010,048

// One output of a run: its float values, or why it has none (another element type).
struct NetworkOutput {
  std::span<float> values;
  std::string error;
};

struct NetworkRun {
  std::vector<NetworkOutput> outputs;  // in the network's order
  std::shared_ptr<void> storage;       // keeps the values alive
};

class StemNetwork {
 public:
  virtual ~StemNetwork() = default;
  // Runs on `wave` [1, 2, 343980] and `spec` [1, 4, 2048, 336]; safe to call
  // from several threads at once. A failure gives the engine's text.
  virtual json::Result<NetworkRun> run(std::span<const float> wave, std::span<const float> spec) const = 0;
};

// The ONNX file at `path`, memory-mapped, with tensor data kept in other files
// read from its folder. "model <path>: <engine text>" when it cannot be opened
// or parsed; "model: <engine text>" when its inputs do not fit or it cannot be
// made runnable. Each run uses `threads_per_run` threads of the engine.
json::Result<std::shared_ptr<const StemNetwork>> load_onnx_network(const std::filesystem::path& path,
                                                                   int threads_per_run = 1);

}  // namespace tavrik::stems
