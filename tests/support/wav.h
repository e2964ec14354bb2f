#pragma once
// WAV files built in memory.
#include <cstdint>
#include <string>
#include <vector>

namespace tavrik::test {

// A WAV file of raw little-endian sample bytes: format 1 (integer PCM) or 3 (float).
inline std::vector<std::uint8_t> wav_file(unsigned format, unsigned channels, unsigned rate, unsigned bits,
                                          const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> w;
  w.reserve(44 + data.size());
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* s) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(s[i]));
  };
  const unsigned block = channels * bits / 8;
  tag("RIFF");
  put(static_cast<std::uint32_t>(36 + data.size()), 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * block, 4);
  put(block, 2);
  put(bits, 2);
  tag("data");
  put(static_cast<std::uint32_t>(data.size()), 4);
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

// A mono 16-bit PCM WAV file.
inline std::vector<std::uint8_t> pcm16_wav(unsigned rate, const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> data;
  data.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    data.push_back(static_cast<std::uint8_t>(u));
    data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return wav_file(1, 1, rate, 16, data);
}

// The same file as a string of bytes.
inline std::string wav_bytes(unsigned rate, const std::vector<std::int16_t>& samples) {
  const auto w = pcm16_wav(rate, samples);
  return {w.begin(), w.end()};
}

}  // namespace tavrik::test
