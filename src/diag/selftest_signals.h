#pragma once
// The self-test's own signals: a 30 s drum loop at 128 BPM with its WAV file,
// and an 8 s kick, bass and hat mix for the separation model. Both are made
// sample by sample the same way on every run.
#include <cstdint>
#include <vector>

namespace tavrik::diag {

inline constexpr std::uint32_t kSignalRate = 44100;
inline constexpr int kLoopBeats = 61;

// 30 s of kicks on every beat and noise bursts on the odd ones.
std::vector<float> drum_loop();
// The 61 beat times of the loop, in seconds.
std::vector<double> drum_loop_beats();
// The loop as a mono 16-bit PCM WAV file, in memory only.
std::vector<std::uint8_t> wav_16bit_mono(const std::vector<float>& samples, std::uint32_t rate);

struct StemsMix {
  std::vector<float> kick, bass, hat;
  std::vector<float> mix;  // kick + bass + hat
};
// 8 s at 44.1 kHz, 16 beats at 120 BPM.
StemsMix stems_mix();

}  // namespace tavrik::diag
