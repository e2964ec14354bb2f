#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "decode/decode.h"
#include "decode/fixtures.h"

using namespace tavrik::decode;

namespace {

constexpr const char* kNotAudio = "unsupported audio format: not an audio file";

// "VmHWM" of this process in MiB.
long peak_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// `seconds` of a stereo tone, encoded with `args` into `file`.
std::vector<std::uint8_t> tone(const fixtures::TempDir& dir, double seconds, const std::string& args,
                               const std::string& file) {
  constexpr unsigned kRate = 44100;
  std::vector<float> v(2 * static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.06f * static_cast<float>(i / 2));
  return fixtures::encode(dir, v, 2, kRate, args, file);
}

// An ID3v2 tag of `size` bytes (a cover picture, say) before `audio`.
std::vector<std::uint8_t> behind_id3(std::size_t size, const std::vector<std::uint8_t>& audio) {
  std::vector<std::uint8_t> out{'I', 'D', '3', 4, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7f));
  out.resize(10 + size, 0);
  out.insert(out.end(), audio.begin(), audio.end());
  return out;
}

std::span<const std::uint8_t> head_of(const std::vector<std::uint8_t>& bytes) {
  return std::span(bytes).first(std::min(bytes.size(), kProbeHeadBytes));
}

TEST(HeadProbe, RefusesOnlyWhatNoFormatClaims) {
  fixtures::TempDir dir;
  const std::vector<std::uint8_t> zeros(kProbeHeadBytes, 0);
  std::mt19937 rng(5);
  std::vector<std::uint8_t> noise(kProbeHeadBytes);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  std::string notes;
  while (notes.size() < kProbeHeadBytes) notes += "Set list: intro, drop at 1:20, outro.\n";
  const std::vector<std::uint8_t> text(notes.begin(), notes.end());
  // The probe sees no more than the start, so a few seconds stand for a song.
  const auto wav = tone(dir, 3.0, "-c:a pcm_s16le", "t.wav");
  const auto mp3 = tone(dir, 3.0, "-c:a libmp3lame -b:a 192k", "t.mp3");
  const auto flac = tone(dir, 3.0, "-c:a flac", "t.flac");
  const auto m4a = tone(dir, 3.0, "-c:a aac -b:a 192k", "t.m4a");
  const auto tagged = behind_id3(2 << 20, mp3);

  const struct {
    const char* label;
    const std::vector<std::uint8_t>& bytes;
    std::optional<std::string> hint;
    bool refused;
  } cases[] = {
      // The name alone no longer lets a demuxer scan the whole input.
      {"zeros named mp3", zeros, "mp3", true},
      {"zeros named m4a", zeros, "mp4", true},
      {"zeros named wav", zeros, "wav", true},
      {"zeros without a name", zeros, std::nullopt, true},
      {"noise named ogg", noise, "ogg", true},
      {"text named flac", text, "flac", true},
      {"wav", wav, "wav", false},
      {"wav without a name", wav, std::nullopt, false},
      {"mp3", mp3, "mp3", false},
      {"mp3 named wav", mp3, "wav", false},
      {"flac", flac, "flac", false},
      {"aac in mp4", m4a, "mp4", false},
      // A tag longer than the probed start: the decoder looks past it.
      {"mp3 behind a large tag", tagged, "mp3", false},
      {"the same without a name", tagged, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> refused = refuse_non_audio(head_of(c.bytes), c.hint);
    EXPECT_EQ(refused.has_value(), c.refused) << c.label;
    if (refused) {
      EXPECT_EQ(*refused, kNotAudio) << c.label;
    }
  }
  // What the probe lets through still decodes.
  auto tagged_decoded = decode_mono(tagged, std::string("mp3"));
  EXPECT_TRUE(tagged_decoded) << tagged_decoded.error();
}

TEST(HeadProbe, ALargeFileOfZerosIsRefusedBeforeItIsRead) {
  fixtures::TempDir dir;
  // 2 GiB of holes, the most a song file may hold.
  const auto path = dir.path() / "zeros.mp3";
  std::ofstream(path).put('\0');
  std::filesystem::resize_file(path, std::uintmax_t{1} << 31);
  const long before_mib = peak_mib();
  auto from_file = decode_song_mono(nullptr, path.string(), "zeros.mp3", "");
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error(), kNotAudio);
  EXPECT_LT(peak_mib() - before_mib, 256);

  // Audio held in memory gets the same answer without a decode.
  const std::vector<std::uint8_t> held(4 * kProbeHeadBytes, 0);
  auto from_memory = decode_song_stereo_spilled(&held, "", "zeros.mp3", "", dir.path() / "scratch");
  ASSERT_FALSE(from_memory);
  EXPECT_EQ(from_memory.error(), kNotAudio);

  // A file that fits in the probed start is decoded as before.
  const auto small = dir.path() / "small.wav";
  std::ofstream(small) << std::string(1000, '\0');
  auto whole = decode_song_mono(nullptr, small.string(), "small.wav", "");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), kNotAudio);
}

}  // namespace
