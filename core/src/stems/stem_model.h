#pragma once
// The loaded separation model (transform tables and runnable network) and
// one run of it on a stereo window. Immutable once loaded; runs from several
// threads share it.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "stems/model_stft.h"
#include "stems/network.h"

namespace tavrik::stems {

struct StemModel {
  ModelStft stft;
  std::shared_ptr<const StemNetwork> network;
};

// The ONNX model at `path`, with "[Tavrik] stem model ready in {:.1} s" on
// standard error; the network loader's texts on failure.
json::Result<std::shared_ptr<const StemModel>> load_stem_model(const std::filesystem::path& path,
                                                               int threads_per_run = 1);

// The four sources of one window: 2,751,840 values, source by source, channel
// by channel (drums, bass, other, vocals): the waveform output plus the inverse
// transform of the spectral output. Errors: model_run_failure's text,
// "model: 2 outputs expected", "model: unexpected output sizes <spec> <wave>",
// or an output's element-type text.
json::Result<std::vector<float>> run_stem_model(const StemModel& model, std::span<const float> left,
                                                std::span<const float> right);

// The text of a run the engine failed: "out of memory" when an allocation
// inside it failed (the engine says so in its status message, as
// "std::bad_alloc" or "Failed to allocate memory ..."), so that a split says
// what an analysis says; else "model run: <engine text>".
std::string model_run_failure(std::string_view engine_text);

}  // namespace tavrik::stems
