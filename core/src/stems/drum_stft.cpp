// The analysis and synthesis transforms of the drum split.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/fft.h"
#include "stems/drum_split.h"
#include "stems/workers.h"

namespace tavrik::stems {
namespace {

constexpr std::size_t kFramesPerPiece = 256;  // of the forward transform, per worker step

}  // namespace

// Dividing by n rather than n - 1 makes the window periodic: it starts at 0 and peaks at 1 at n /
// 2, and copies n / 4 apart have squares that sum to 1.5 wherever four of them overlap.
std::vector<float> drum_window(std::size_t n) {
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
  return w;
}

std::size_t drum_frame_size(std::uint32_t sample_rate) { return sample_rate <= 24000 ? 1024 : 2048; }

void drum_analysis_frame(dsp::RealFft& fft, const std::vector<float>& w, std::span<const float> chunk,
                         std::int64_t chunk_first, std::size_t length, std::size_t t, std::complex<float>* bins) {
  const std::size_t size = fft.size(), hop = size / 4;
  // Every sample lies in four frames; frame 0 covers only the time before the signal.
  const std::int64_t base = static_cast<std::int64_t>(t * hop) - static_cast<std::int64_t>(size);
  // Signed, because p is negative in the first frames: an unsigned comparison would turn it into a
  // huge position.
  const auto len = static_cast<std::int64_t>(length);
  float* buf = fft.real();
  for (std::size_t j = 0; j < size; ++j) {
    const std::int64_t p = base + static_cast<std::int64_t>(j);
    // The range test comes before the index, so the chunk is read only inside the signal. At size
    // 2,048, frame 1 starts at sample -1,536: its first 1,536 values are zero and sample 0 lands
    // at j = 1536.
    buf[j] = (p >= 0 && p < len) ? chunk[static_cast<std::size_t>(p - chunk_first)] * w[j] : 0.0f;
  }
  fft.forward();
  std::copy(fft.spectrum(), fft.spectrum() + size / 2 + 1, bins);
}

void drum_synthesis_frame(dsp::RealFft& fft, const std::vector<float>& w, const std::complex<float>* bins,
                          std::size_t t, const FrameShape& shape, float* contribution) {
  const std::size_t n = fft.size();
  // The half spectrum stands for the Hermitian whole; the imaginary parts of
  // the first and last bin carry nothing.
  std::complex<float>* x = fft.spectrum();
  std::copy_n(bins, n / 2 + 1, x);
  // The shape works on the copy in the transform's buffer, so the caller's bins stay as they were
  // and can be shaped again for another stem. It runs before the two end bins are made real, which
  // drops any imaginary part it leaves there.
  if (shape) shape(t, x);
  x[0] = {x[0].real(), 0.0f};
  x[n / 2] = {x[n / 2].real(), 0.0f};
  fft.inverse();
  const float inv_n = 1.0f / static_cast<float>(n);
  const float* r = fft.real();
  for (std::size_t j = 0; j < n; ++j) contribution[j] = (r[j] * inv_n) * w[j];
}

DrumSpectrogram drum_stft(std::span<const float> input, std::size_t size, WorkerTeam* team) {
  const std::size_t hop = size / 4;
  DrumSpectrogram s;
  s.size = size;
  s.bins = size / 2 + 1;
  // Enough frames for the last sample to lie in four of them. With 1,000 samples at size 1,024
  // this gives 2024 / 256 + 1 = 8; frames 4 to 7 start at 0, 256, 512 and 768, and all hold sample
  // 999.
  s.frames = (input.size() + size) / hop + 1;
  s.values.resize(s.frames * s.bins);
  const std::vector<float> w = drum_window(size);
  // Each call has its own transform, since its buffers are overwritten by every frame. Frames
  // write separate rows of values, so the way they are shared out does not change the result.
  auto frames = [&](std::size_t first, std::size_t end) {
    dsp::RealFft fft(size);
    for (std::size_t t = first; t < end; ++t) drum_analysis_frame(fft, w, input, 0, input.size(), t, &s.values[t * s.bins]);
  };
  if (team)
    team->run_pieces(s.frames, kFramesPerPiece, frames);
  else
    frames(0, s.frames);
  return s;
}

std::vector<float> drum_overlap_add(const DrumSpectrogram& spec, const FrameShape& shape) {
  const std::size_t n = spec.size, hop = n / 4;
  const std::vector<float> w = drum_window(n);
  // Ends where the last frame ends. There must be at least one frame, as frames - 1 is unsigned;
  // drum_istft returns early when there are none.
  std::vector<float> y(n + hop * (spec.frames - 1), 0.0f), part(n);
  dsp::RealFft fft(n);
  for (std::size_t t = 0; t < spec.frames; ++t) {
    drum_synthesis_frame(fft, w, &spec.values[t * spec.bins], t, shape, part.data());
    float* yt = y.data() + t * hop;
    for (std::size_t j = 0; j < n; ++j) yt[j] += part[j];
  }
  return y;
}

std::vector<float> drum_window_power(std::size_t n, std::size_t frames) {
  const std::size_t hop = n / 4;
  const std::vector<float> w = drum_window(n);
  std::vector<float> z(n + hop * (frames - 1), 0.0f);
  for (std::size_t t = 0; t < frames; ++t) {
    float* zt = z.data() + t * hop;
    for (std::size_t j = 0; j < n; ++j) zt[j] += w[j] * w[j];
  }
  return z;
}

std::vector<float> drum_normalise(const std::vector<float>& y, const std::vector<float>& z, std::size_t n,
                                  std::size_t length) {
  std::vector<float> out(length, 0.0f);
  // Frame 0 starts n samples before the signal, so sample i is at n + i in both sums. Samples past
  // the last frame stay zero.
  for (std::size_t i = 0; i < length && n + i < y.size(); ++i) out[i] = drum_sample(y[n + i], z[n + i]);
  return out;
}

std::vector<float> drum_istft(const DrumSpectrogram& spec, std::size_t length) {
  if (spec.frames == 0 || spec.size == 0) return std::vector<float>(length, 0.0f);
  return drum_normalise(drum_overlap_add(spec, nullptr), drum_window_power(spec.size, spec.frames), spec.size, length);
}

}  // namespace tavrik::stems
