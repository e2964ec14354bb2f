/*
 * Computes test signals whose right answers are known beforehand: a drum loop with beat times from
 * a formula, and a mix whose single parts are kept beside it as references. Sounds are added into
 * float buffers sample by sample, each with a short rise and an exponential decay. drum_loop takes
 * its positions from drum_loop_beats, so the audio and the reference beats cannot drift apart.
 * Noise comes from a generator with a fixed seed, local to each call, so calls share no state and
 * repeat exactly. wav_16bit_mono turns such samples into the bytes of a file for the decoder.
 */
#include "diag/selftest_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrik::diag {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Numerical Recipes' linear congruential generator on 32 bits.
struct Lcg {
  std::uint32_t state;
  // Unsigned overflow is well defined and supplies the generator's modulus of 2^32.
  void step() { state = state * 1664525u + 1013904223u; }
  // Drops the low 8 bits, which are the least random ones in such a generator. The 24 left fit a
  // float exactly, so the largest value is 1 - 2^-24 and is not rounded up to 1.
  float unit() const { return static_cast<float>(state >> 8) * 0x1p-24f; }  // [0, 1)
};

// Samples past the end are dropped, so a sound near the end is cut off instead of writing outside
// the buffer.
void add(std::vector<float>& buf, std::size_t at, double v) {
  if (at < buf.size()) buf[at] += static_cast<float>(v);
}

constexpr std::size_t kLoopSamples = 1323000;  // 30 s
constexpr double kLoopBeatSeconds = 0.46875;   // 128 BPM

}  // namespace

std::vector<double> drum_loop_beats() {
  std::vector<double> beats;
  // The last beat is at 0.5 + 60 * 0.46875 = 28.625 s, which leaves room for its whole kick within
  // the 30 s.
  for (int i = 0; i < kLoopBeats; ++i) beats.push_back(0.5 + kLoopBeatSeconds * i);
  return beats;
}

std::vector<float> drum_loop() {
  std::vector<float> buf(kLoopSamples, 0.0f);
  Lcg noise{777};
  std::vector<double> beats = drum_loop_beats();
  for (int i = 0; i < kLoopBeats; ++i) {
    // Rounding moves a beat by at most half a sample, about 0.011 ms, far below the 4 ms that
    // judge_analysis allows. Beat 1, at 0.96875 s, falls on 42721.875 and starts at sample 42722.
    auto start = static_cast<std::size_t>(std::round(beats[i] * kSignalRate));
    // Kick: a tone falling from 170 Hz to 50 Hz over 0.25 s.
    for (std::size_t n = 0; n <= 11024; ++n) {
      double x = static_cast<double>(n) / kSignalRate;
      // The sine's argument is the integral of the falling frequency 50 + 120 * exp(-x / 0.04),
      // hence 4.8 = 120 * 0.04. Putting the momentary frequency straight into the sine would give
      // a wrong pitch. The rise over 0.8 ms avoids a hard edge at the start.
      double v = 0.8 * std::exp(-x / 0.12) * std::min(x / 0.0008, 1.0) *
                 std::sin(kTwoPi * (50.0 * x + 4.8 * (1.0 - std::exp(-x / 0.04))));
      add(buf, start + n, v);
    }
    if (i % 2 == 0) continue;
    // Snare-like burst of 0.15 s; the generator steps even past the end.
    for (std::size_t n = 0; n <= 6614; ++n) {
      noise.step();
      if (start + n >= buf.size()) continue;
      double x = static_cast<double>(n) / kSignalRate;
      float u = noise.unit() * 2.0f - 1.0f;
      auto a = static_cast<float>(std::min(x / 0.0005, 1.0) * std::exp(-x / 0.05) * 0.4);
      buf[start + n] += u * a;
    }
  }
  return buf;
}

// Writes a 44-byte header and then the samples, low byte first whatever the machine's own order.
// The size fields have 32 bits, so twice the sample count plus 36 must fit in them.
std::vector<std::uint8_t> wav_16bit_mono(const std::vector<float>& samples, std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Byte by byte: GCC 12 mistakes a range insert here for an overflow (-Wstringop-overflow).
  auto text = [&](const char* s) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(s[k]));
  };
  auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.reserve(44 + data_bytes);
  text("RIFF");
  // This size counts everything after itself: the 44 header bytes less the first 8, plus the data.
  u32(data_bytes + 36);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second: one channel of two bytes per sample. It has to agree with the frame size of
  // 2 and the 16 bits that follow.
  u32(rate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data_bytes);
  for (float s : samples) {
    // Clamping comes first because converting a float outside the 16-bit range is undefined, and a
    // kick and a burst together may pass 1. Full scale becomes 30000, and fractions are cut
    // towards zero.
    auto v = static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 30000.0f);
    u16(static_cast<std::uint16_t>(v));
  }
  return out;
}

StemsMix stems_mix() {
  constexpr std::size_t kSamples = 352800;  // 8 s
  StemsMix m;
  m.kick.assign(kSamples, 0.0f);
  m.bass.assign(kSamples, 0.0f);
  m.hat.assign(kSamples, 0.0f);
  Lcg noise{99};
  for (std::size_t k = 0; k < 16; ++k) {
    // 22050 samples are half a second, one beat at 120 BPM; 16 of them fill the 352800 samples
    // exactly.
    std::size_t b = 22050 * k;
    for (std::size_t n = 0; n <= 15433; ++n) {  // kick, 158 Hz down to 48 Hz
      double x = static_cast<double>(n) / kSignalRate;
      add(m.kick, b + n,
          0.9 * std::sin(kTwoPi * (48.0 * x + 3.85 * (1.0 - std::exp(-x / 0.035)))) * std::exp(-x / 0.16) *
              std::min(x / 0.001, 1.0));
    }
    for (std::size_t n = 0; n <= 9260; ++n) {  // bass, 55 Hz with seven harmonics
      double x = static_cast<double>(n) / kSignalRate;
      double tone = 0;
      for (int h = 1; h <= 7; ++h) tone += std::sin(kTwoPi * 55.0 * h * x) / h;
      // The bass starts half a beat after the kick, at 0.25 s, while the kick still sounds until
      // 0.35 s. The two overlap, so the model has to separate them by more than their timing.
      add(m.bass, b + 11025 + n, 0.3 * tone * std::min(x / 0.005, 1.0) * std::exp(-x / 0.18));
    }
    for (std::size_t at : {b + 5512, b + 16537}) {  // two differentiated noise bursts
      float prev = 0.0f;
      for (std::size_t n = 0; n <= 2204; ++n) {
        noise.step();
        float v = noise.unit() - 0.5f;
        double x = static_cast<double>(n) / kSignalRate;
        // Taking the difference of neighbouring noise values weakens the low frequencies, which
        // keeps the hat mostly above the kick and the bass.
        add(m.hat, at + n, (v - prev) * 0.25 * std::exp(-x / 0.015));
        prev = v;
      }
    }
  }
  m.mix.resize(kSamples);
  // A plain sum without scaling or clipping, so each reference is contained in the mix exactly as
  // it was made.
  for (std::size_t i = 0; i < kSamples; ++i) m.mix[i] = m.kick[i] + m.bass[i] + m.hat[i];
  return m;
}

}  // namespace tavrik::diag
