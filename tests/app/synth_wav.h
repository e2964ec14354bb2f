#pragma once
// Small synthesised tracks as 16-bit PCM WAV files, made by the tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrik::test {

// Clicks every `beat` seconds over a low hum, `seconds` long, mono.
inline std::vector<std::int16_t> click_track(unsigned rate, double seconds, double beat = 0.5) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(rate * seconds));
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double since = std::fmod(t, beat);
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 8) / 8388608.0) - 1.0;
    double v = 0.1 * std::sin(2 * M_PI * 55.0 * t) + 0.8 * n * std::exp(-since * 60.0);
    s[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000.0));
  }
  return s;
}

inline std::string wav_bytes(unsigned rate, const std::vector<std::int16_t>& samples) {
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  for (std::int16_t v : samples) u16(static_cast<std::uint16_t>(v));
  return out;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavrik::test
