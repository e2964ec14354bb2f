#pragma once
// Small synthesised tracks, made by the tests; support/wav.h makes them WAV files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/files.h"
#include "support/wav.h"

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

}  // namespace tavrik::test
