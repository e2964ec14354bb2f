#pragma once
// A DJ mix rendered straight into an audio file by ffmpeg, a part at a time,
// so that a mix of hours is never held whole by the benchmark: parts of five
// minutes at tempi a DJ set moves through, 4 s crossfades, stereo; MP3 at
// 320 kbit/s unless another encoding is named.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "long_mix.h"

namespace bench {

inline constexpr std::uint32_t kMixRate = 44100;
inline constexpr double kMixFade_s = 4.0;
inline constexpr double kMixPart_s = 300.0;
// Far tempi beside close ones (130, 132).
inline constexpr double kMixTempi_bpm[] = {128, 174, 90, 130, 132, 140, 100, 122, 160, 95, 126, 138};

inline std::vector<synth::MixPart> mix_parts(double minutes) {
  const double total = minutes * 60.0;
  const auto n = static_cast<std::size_t>(std::max(1.0, std::round(total / kMixPart_s)));
  std::vector<synth::MixPart> parts;
  for (std::size_t i = 0; i < n; ++i) parts.push_back({kMixTempi_bpm[i % std::size(kMixTempi_bpm)], total / n});
  return parts;
}

// Renders the mix into ffmpeg's standard input, encoded with `encoder` (ffmpeg's
// arguments); false when ffmpeg fails.
inline bool make_mix_file(const std::filesystem::path& file, const std::string& encoder, double minutes,
                          synth::Mix& mix) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 44100 -ac 1 -i - -ac 2 " +
                          encoder + " '" + file.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "w");
  if (!pipe) return false;
  mix = synth::render_mix_to(mix_parts(minutes), kMixRate, kMixFade_s, [&](const float* x, std::size_t n) {
    std::fwrite(x, sizeof(float), n, pipe);
  });
  return ::pclose(pipe) == 0;
}

inline bool make_mix_mp3(const std::filesystem::path& mp3, double minutes, synth::Mix& mix) {
  return make_mix_file(mp3, "-c:a libmp3lame -b:a 320k", minutes, mix);
}

}  // namespace bench
