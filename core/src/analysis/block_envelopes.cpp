/*
 * Cuts a spectrogram into overlapping time blocks, runs the envelope functions on each block and
 * stitches the results into whole-track vectors. Those vectors get their full length first, since
 * parallel tasks then copy into them by absolute frame number. Scaling comes last, because it
 * needs the finished envelopes.
 */
#include "analysis/block_envelopes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "analysis/pipeline.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"

namespace tavrik {
namespace {

constexpr float kLevelCompression = 1000.0f;  // the g of log1000

// Frames [t0, t1) of a block's list whose first frame is a, into `whole`.
void keep(const std::vector<float>& block, std::size_t a, std::size_t t0, std::size_t t1, std::vector<float>& whole) {
  // Block index 0 is track frame a, so t0 - a skips the leading pad: with t0 = 2000 and a = 1936
  // the copy starts at index 64. It needs a <= t0 and a block list reaching t1.
  std::copy(block.begin() + static_cast<std::ptrdiff_t>(t0 - a), block.begin() + static_cast<std::ptrdiff_t>(t1 - a),
            whole.begin() + static_cast<std::ptrdiff_t>(t0));
}

}  // namespace

dsp::Spectrogram spectrogram_frames(const dsp::Spectrogram& s, std::size_t from, std::size_t to) {
  dsp::Spectrogram out;
  out.centres = s.centres;
  out.n_bands = s.n_bands;
  out.frame_step = s.frame_step;
  // Unsigned, so from must not exceed to, and to must not exceed s.n_frames.
  out.n_frames = to - from;
  out.values.resize(s.n_bands * out.n_frames);
  // Values lie band after band, so the source steps by the full frame count and the copy by its
  // own shorter one.
  for (std::size_t b = 0; b < s.n_bands; ++b)
    std::copy_n(s.values.begin() + static_cast<std::ptrdiff_t>(b * s.n_frames + from), out.n_frames,
                out.values.begin() + static_cast<std::ptrdiff_t>(b * out.n_frames));
  return out;
}

void envelopes_by_blocks(const dsp::Spectrogram& s, const dsp::Samples& samples, std::size_t hop, BandEnvelopes& e,
                         SnareFlux* flux, std::size_t block_frames) {
  const std::size_t T = s.n_frames;
  for (std::vector<float>* v : {&e.onset_env, &e.kick_env, &e.snare_env, &e.hat_env, &e.low_level, &e.high_level,
                                &e.low_mid_level, &e.low_power})
    v->assign(T, 0.0f);
  if (flux) {
    flux->low_mid.assign(T, 0.0f);
    flux->body.assign(T, 0.0f);
  }
  auto block = [&](std::size_t t0) {
    dsp::stop_point();
    const std::size_t t1 = std::min(T, t0 + block_frames);
    // The test keeps the unsigned subtraction from wrapping in the first block. With T = 5000 and
    // blocks of 2000, the block at 4000 reads [3936, 5000) and keeps [4000, 5000).
    const std::size_t a = t0 > kPadFrames ? t0 - kPadFrames : 0, b = std::min(T, t1 + kPadFrames);
    const dsp::Spectrogram part = spectrogram_frames(s, a, b);
    BandEnvelopes got;
    SnareFlux got_flux;
    {
      const std::vector<float> percussive = analysis_percussive(part);
      // Left unscaled, because a percentile taken per block would give neighbouring blocks
      // different scales.
      drum_envelopes(part, percussive, got, Normalised::No);
      if (flux) got_flux = snare_flux(part, percussive);
    }
    const std::vector<float> log1000 = dsp::log_compressed(part, kLevelCompression);
    full_band_envelope(part, log1000, got.onset_env);
    band_levels(part, log1000, got);
    keep(got.onset_env, a, t0, t1, e.onset_env);
    keep(got.kick_env, a, t0, t1, e.kick_env);
    keep(got.snare_env, a, t0, t1, e.snare_env);
    keep(got.hat_env, a, t0, t1, e.hat_env);
    keep(got.low_level, a, t0, t1, e.low_level);
    keep(got.high_level, a, t0, t1, e.high_level);
    keep(got.low_mid_level, a, t0, t1, e.low_mid_level);
    keep(got.low_power, a, t0, t1, e.low_power);
    if (flux) {
      keep(got_flux.low_mid, a, t0, t1, flux->low_mid);
      keep(got_flux.body, a, t0, t1, flux->body);
    }
  };
  // The blocks write frames of their own; the loudness curve, the one task
  // that reads the samples, goes first, beside them.
  block_frames = std::max<std::size_t>(block_frames, 1);
  // Rounded up so that a short last block counts: 5000 frames in blocks of 2000 make 3. An empty
  // spectrogram makes none, leaving just the loudness task.
  const std::size_t blocks = (T + block_frames - 1) / block_frames;
  dsp::parallel_tasks(blocks + 1, [&](std::size_t k) {
    if (k == 0)
      e.frame_db = frame_loudness(samples, hop, T);
    else
      block((k - 1) * block_frames);
  });
  // Each envelope is scaled by its own percentile: side by side.
  const std::array<std::vector<float>*, 4> scaled{&e.onset_env, &e.kick_env, &e.snare_env, &e.hat_env};
  dsp::parallel_tasks(scaled.size(), [&](std::size_t i) { normalise_envelope(*scaled[i]); });
}

}  // namespace tavrik
