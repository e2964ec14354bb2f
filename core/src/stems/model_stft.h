#pragma once
// The spectral transform around every run of the separation network: a
// 4,096-point STFT (hop 1,024, Hann window, mirror padding) of one stereo
// window into the network's spectrogram input, and its inverse for each
// spectral output. Tables are made once with the model and shared read-only.
#include <cstddef>
#include <span>
#include <vector>

namespace tavrik::stems {

struct ModelStft {
  std::vector<float> window;        // 4,096: periodic Hann
  std::vector<float> inv_envelope;  // 349,184: 1 / summed squared windows, from position 2,048
};

ModelStft model_stft_setup();

// x[b] .. x[1], x, x[n-2] .. x[n-1-a]: the edges are not repeated. Both pads
// must be at least 1 and below n.
std::vector<float> reflect_pad(std::span<const float> x, std::size_t before, std::size_t after);

// The spectrogram input of two 343,980-sample windows: planes left real, left
// imaginary, right real, right imaginary, each 2,048 bins by 336 frames, scaled by 1/64.
std::vector<float> model_stft(const ModelStft& s, std::span<const float> left, std::span<const float> right);

// Adds the inverse transform of one channel's planes (2,048 x 336 each) to
// `target` (343,980 samples).
void model_istft(const ModelStft& s, std::span<const float> real, std::span<const float> imag, std::span<float> target);

}  // namespace tavrik::stems
