/*
 * Turns a stereo window into the spectrogram layout the network reads, and adds the inverse of an
 * output's planes onto samples. model_stft_setup makes the window and the reciprocal of its summed
 * squares; both directions only read them, and each call has its own transform and buffers.
 * model_stft mirrors the signal twice before it transforms the kept frames. model_istft lays its
 * frames at the same offsets, divides out the envelope and skips the padding, so the offsets of
 * the two directions have to change together.
 */
#include "stems/model_stft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/fft.h"
#include "stems/network.h"

namespace tavrik::stems {
namespace {

constexpr std::size_t kFft = 4096, kHop = 1024;
constexpr std::size_t kPadBefore = 1536, kPadAfter = 1620;  // 343,980 -> 347,136 = 339 hops
constexpr std::size_t kCentre = kFft / 2;                   // centring pad on each side
constexpr std::size_t kPaddedFrames = 340;                  // of which frames 2 .. 337 are kept
constexpr std::size_t kPaddedLength = kModelWindow + kPadBefore + kPadAfter + 2 * kCentre;  // 351,232
constexpr std::size_t kEnvelopeLength = kPaddedLength - kCentre;                             // 349,184
constexpr float kScale = 1.0f / 64.0f;  // 1 / sqrt(4096), both ways
constexpr double kEnvelopeFloor = 1e-11;

}  // namespace

ModelStft model_stft_setup() {
  ModelStft s;
  s.window.resize(kFft);
  for (std::size_t k = 0; k < kFft; ++k)
    s.window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kFft));
  std::vector<double> e(kPaddedLength, 0.0);
  // All 340 frames count here, though model_istft adds only the 336 kept ones; the other four act
  // as frames of zeros at the window's edges.
  for (std::size_t f = 0; f < kPaddedFrames; ++f)
    for (std::size_t k = 0; k < kFft; ++k) e[kHop * f + k] += static_cast<double>(s.window[k]) * s.window[k];
  s.inv_envelope.resize(kEnvelopeLength);
  for (std::size_t i = 0; i < kEnvelopeLength; ++i) {
    const double v = e[kCentre + i];
    // The last position is reached by one frame at a weight near 6e-7, whose square is below the
    // floor; a factor of 1 avoids blowing it up.
    s.inv_envelope[i] = static_cast<float>(v > kEnvelopeFloor ? 1.0 / v : 1.0);
  }
  // Warm the shared plan of this size before worker threads use it.
  dsp::RealFft warm(kFft);
  return s;
}

// For 1 2 3 4 with before = 2 and after = 1 the result is 3 2 1 2 3 4 3. The furthest values read
// are x[before] and x[n - 1 - after], hence the limits on both pads.
std::vector<float> reflect_pad(std::span<const float> x, std::size_t before, std::size_t after) {
  const std::size_t n = x.size();
  if (before < 1 || after < 1 || before >= n || after >= n) throw std::logic_error("reflect pad longer than the signal");
  std::vector<float> out;
  out.reserve(n + before + after);
  for (std::size_t i = before; i >= 1; --i) out.push_back(x[i]);
  out.insert(out.end(), x.begin(), x.end());
  for (std::size_t i = 0; i < after; ++i) out.push_back(x[n - 2 - i]);
  return out;
}

std::vector<float> model_stft(const ModelStft& s, std::span<const float> left, std::span<const float> right) {
  std::vector<float> spec(kSpecValues);
  dsp::RealFft fft(kFft);
  const std::size_t plane = kModelBins * kModelFrames;
  const std::span<const float> channels[2] = {left, right};
  for (std::size_t c = 0; c < 2; ++c) {
    const std::vector<float> p1 = reflect_pad(channels[c], kPadBefore, kPadAfter);
    // The second pad mirrors the first one's result, so just before x[1536] comes x[1535]; a
    // single longer pad would put x[1537] there.
    const std::vector<float> p2 = reflect_pad(p1, kCentre, kCentre);
    float* re = &spec[(2 * c) * plane];
    float* im = &spec[(2 * c + 1) * plane];
    for (std::size_t t = 0; t < kModelFrames; ++t) {
      // Frame t of the kept ones is frame t + 2 of the padded signal.
      const float* src = &p2[kCentre + kHop * t];
      float* buf = fft.real();
      for (std::size_t k = 0; k < kFft; ++k) buf[k] = src[k] * s.window[k];
      fft.forward();
      const std::complex<float>* bins = fft.spectrum();
      for (std::size_t f = 0; f < kModelBins; ++f) {
        // All frames of a bin lie together, and model_istft reads the same order. Bin 2,048 is
        // left out.
        re[f * kModelFrames + t] = bins[f].real() * kScale;
        im[f * kModelFrames + t] = bins[f].imag() * kScale;
      }
    }
  }
  return spec;
}

void model_istft(const ModelStft& s, std::span<const float> real, std::span<const float> imag, std::span<float> target) {
  std::vector<float> ola(kPaddedLength, 0.0f);
  dsp::RealFft fft(kFft);
  for (std::size_t t = 0; t < kModelFrames; ++t) {
    // Bins 0 .. 2,047 of a Hermitian spectrum; bin 2,048 and the imaginary part of bin 0 carry nothing.
    std::complex<float>* z = fft.spectrum();
    z[0] = {real[t], 0.0f};
    for (std::size_t f = 1; f < kModelBins; ++f) z[f] = {real[f * kModelFrames + t], imag[f * kModelFrames + t]};
    z[kModelBins] = {0.0f, 0.0f};
    fft.inverse();
    const float* r = fft.real();
    float* dst = &ola[kCentre + kHop * t];
    for (std::size_t k = 0; k < kFft; ++k) dst[k] += s.window[k] * (r[k] * kScale);
  }
  // Window sample 0 follows both front pads, while the envelope table already starts after the
  // centring pad, so its index adds only kPadBefore.
  const std::size_t first = kCentre + kPadBefore;  // 3,584
  for (std::size_t i = 0; i < kModelWindow && i < target.size(); ++i)
    target[i] += ola[first + i] * s.inv_envelope[kPadBefore + i];
}

}  // namespace tavrik::stems
