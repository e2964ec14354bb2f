/*
 * Loads the separation network together with its transform tables, and runs it on one stereo
 * window. A run lays the two channels end to end, computes their spectrum, and gives both to the
 * network, which answers with a spectral and a waveform output. After the counts and sizes are
 * checked, the two are merged into one buffer of sources. Failures come back as texts, and a run
 * reads the shared model without changing it.
 */
#include "stems/stem_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "text/failure.h"

namespace tavrik::stems {

using Samples = json::Result<std::vector<float>>;

json::Result<std::shared_ptr<const StemModel>> load_stem_model(const std::filesystem::path& path,
                                                               int threads_per_run) {
  const auto t0 = std::chrono::steady_clock::now();
  auto network = load_onnx_network(path, threads_per_run);
  if (!network) return json::Result<std::shared_ptr<const StemModel>>::failure(network.error());
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "[Tavrik] stem model ready in %.1f s\n", took_s);
  auto model = std::make_shared<StemModel>();
  model->network = std::move(*network);
  model->stft = model_stft_setup();
  return std::shared_ptr<const StemModel>(std::move(model));
}

Samples run_stem_model(const StemModel& model, std::span<const float> left, std::span<const float> right) {
  if (left.size() + right.size() != 2 * kModelWindow)
    return Samples::failure("model: waveform input of " + std::to_string(left.size() + right.size()) +
                            " values, " + std::to_string(2 * kModelWindow) + " expected");
  // The inputs go as soon as the network has answered: many windows run at once.
  auto run = [&] {
    // Planar layout: the whole left channel, then the whole right one.
    std::vector<float> wave(left.begin(), left.end());
    wave.insert(wave.end(), right.begin(), right.end());
    const std::vector<float> spec = model_stft(model.stft, left, right);
    return model.network->run(wave, spec);
  }();
  if (!run) return Samples::failure(model_run_failure(run.error()));
  const std::vector<NetworkOutput>& out = run->outputs;
  // Count, element errors and sizes are all checked before the subspans below, which would
  // otherwise reach past the data.
  if (out.size() < 2) return Samples::failure("model: 2 outputs expected");
  for (std::size_t i = 0; i < 2; ++i)
    if (!out[i].error.empty()) return Samples::failure(out[i].error);
  // These are views into run->outputs, so run must live until the merging is done.
  const std::span<const float> spectral = out[0].values;
  const std::span<const float> waveform = out[1].values;
  if (spectral.size() != kSpecOutValues || waveform.size() != kWaveOutValues)
    return Samples::failure("model: unexpected output sizes " + std::to_string(spectral.size()) + " " +
                            std::to_string(waveform.size()));

  // Starts as the waveform output, and the loop then brings in each inverse transform over its own
  // channel's window.
  std::vector<float> result(waveform.begin(), waveform.end());
  const std::size_t plane = kModelBins * kModelFrames;
  for (std::size_t s = 0; s < kSources; ++s)
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // Each source has four planes: real and imaginary for the left channel, then for the right.
      // For s = 1 and ch = 1 the real part is plane 6, the imaginary part plane 7, and the target
      // is window 3 of the result.
      const std::size_t re = (4 * s + 2 * ch) * plane;
      model_istft(model.stft, spectral.subspan(re, plane), spectral.subspan(re + plane, plane),
                  std::span<float>(result).subspan((2 * s + ch) * kModelWindow, kModelWindow));
    }
  return result;
}

std::string model_run_failure(std::string_view engine_text) {
  for (std::string_view said : {"bad_alloc", "Failed to allocate memory"})
    if (engine_text.find(said) != std::string_view::npos) return std::string(kOutOfMemory);
  return "model run: " + std::string(engine_text);
}

}  // namespace tavrik::stems
