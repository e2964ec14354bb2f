#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "decode/decode.h"
#include "decode/fixtures.h"
#include "decode/part.h"
#include "dsp/parallel.h"
#include "support/files.h"

using namespace tavrik::decode;

namespace {

constexpr double kSongS = 12.0;

// A rising tone over noise bursts that change every 10 ms: a part placed a
// single frame off differs from the whole decode everywhere.
std::vector<float> song_signal(unsigned rate, unsigned channels, double seconds = kSongS) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> v(frames * channels);
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> level(0.0f, 0.3f), sample(-1.0f, 1.0f);
  float burst = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % (rate / 100) == 0) burst = level(noise);
    const double t = double(i) / rate;
    const float tone = 0.4f * float(std::sin(2 * std::numbers::pi * (200 * t + 40 * t * t)));
    for (unsigned c = 0; c < channels; ++c) v[i * channels + c] = tone * (c ? 0.5f : 1.0f) + burst * sample(noise);
  }
  return v;
}

struct FormatCase {
  const char* label;
  const char* args;
  const char* file;
  unsigned rate, channels;
  bool seeks;  // the part is reached by a seek, not by decoding from the start
  // AAC's noise substitution draws each noisy band from the decoder's running
  // random state, which a seek cannot give back: those bands hold other noise
  // of the same energy, and a part started within the first 0.5 s is exact.
  bool noise_redrawn = false;
};

// The part's samples beside the whole decode's from `first`: equal, or where
// the noise is drawn anew, a difference well under the signal (a part one
// frame off differs by more than the signal) and the level of every block of
// 2048 frames within 1 %.
void expect_same_samples(const std::vector<float>& part, const std::vector<float>& whole, std::size_t first,
                         std::uint32_t rate, bool noise_redrawn) {
  std::size_t unequal = 0;
  double diff2 = 0, whole2 = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const double d = part[i] - whole[first + i];
    unequal += d != 0;
    diff2 += d * d;
    whole2 += double(whole[first + i]) * whole[first + i];
  }
  if (!noise_redrawn || first <= rate / 2 || part.empty()) {
    EXPECT_EQ(unequal, 0u);
    return;
  }
  EXPECT_LT(std::sqrt(diff2 / whole2), 0.3);
  constexpr std::size_t kBlock = 2048;
  for (std::size_t b = 0; b + kBlock <= part.size(); b += kBlock) {
    double part2 = 0, block2 = 0;
    for (std::size_t i = b; i < b + kBlock; ++i) {
      part2 += double(part[i]) * part[i];
      block2 += double(whole[first + i]) * whole[first + i];
    }
    EXPECT_NEAR(std::sqrt(part2 / block2), 1.0, 0.01) << "block at " << b;
  }
}

class Parts : public ::testing::TestWithParam<FormatCase> {};

// Every part holds the whole decode's samples at its frames, from its start
// (cut to a frame), for at least its length or to the song's end.
TEST_P(Parts, HoldTheWholeDecodesSamplesAtTheirFrames) {
  const FormatCase& f = GetParam();
  fixtures::TempDir dir;
  const auto bytes = fixtures::encode(dir, song_signal(f.rate, f.channels), f.channels, f.rate, f.args, f.file);
  const std::string path = (dir.path() / f.file).string();
  auto whole = decode_mono(bytes, format_hint(f.file));
  ASSERT_TRUE(whole) << whole.error();
  const std::size_t total = whole->samples.size();
  const std::uint32_t rate = whole->sample_rate;

  struct Case {
    const char* label;
    double start_s, length_s;
  };
  const double end_s = double(total) / rate;
  const Case cases[] = {{"start", 0.0, 1.0},          {"near the start", 0.3, 0.5}, {"just past settling", 0.51, 0.4},
                        {"middle", 5.37, 2.0},
                        {"late", 9.01, 0.25},          {"at the end", end_s - 0.5, 2.0},
                        {"past the end", end_s + 3.0, 1.0}};
  for (const bool from_file : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (from_file ? " from the file" : " from memory"));
      auto part = decode_song_mono_part(from_file ? nullptr : &bytes, path, f.file, "", c.start_s, c.length_s);
      ASSERT_TRUE(part) << part.error();
      EXPECT_EQ(part->sample_rate, rate);
      EXPECT_EQ(part->from_start, !f.seeks);
      const auto first = static_cast<std::uint64_t>(std::floor(c.start_s * rate));
      ASSERT_EQ(part->first_frame, first);
      const std::uint64_t end = part->first_frame + part->samples.size();
      if (!part->to_end) {
        EXPECT_GE(double(part->samples.size()), c.length_s * rate);
      } else if (!part->samples.empty()) {
        EXPECT_EQ(end, total);
      }
      EXPECT_EQ(part->to_end, c.start_s + c.length_s > end_s);
      ASSERT_LE(part->samples.empty() ? total : end, total);
      expect_same_samples(part->samples, whole->samples, first, rate, f.noise_redrawn);
    }
  }
  // Starts all through the song, so that the first frames after a seek fall on
  // every kind of block (a Vorbis frame where the block size falls is stamped
  // late).
  for (double start_s = 0.6; start_s < end_s - 0.3; start_s += 0.137) {
    SCOPED_TRACE("from " + std::to_string(start_s) + " s");
    auto part = decode_song_mono_part(&bytes, path, f.file, "", start_s, 0.3);
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(part->from_start, !f.seeks);
    ASSERT_LE(part->first_frame + part->samples.size(), total);
    expect_same_samples(part->samples, whole->samples, part->first_frame, rate, f.noise_redrawn);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encoded, Parts,
    ::testing::Values(FormatCase{"wav", "-c:a pcm_s16le", "a.wav", 44100, 2, true},
                      FormatCase{"flac", "-c:a flac", "a.flac", 44100, 2, true},
                      FormatCase{"mp3", "-c:a libmp3lame -b:a 192k", "a.mp3", 44100, 2, true},
                      FormatCase{"mp3_vbr_48k_mono", "-c:a libmp3lame -q:a 4", "a.mp3", 48000, 1, true},
                      FormatCase{"mp3_no_header", "-c:a libmp3lame -b:a 128k -write_xing 0", "a.mp3", 44100, 2, true},
                      FormatCase{"ogg", "-c:a libvorbis -q:a 5", "a.ogg", 44100, 2, true},
                      FormatCase{"ogg_mono_22k", "-c:a libvorbis -q:a 0", "a.ogg", 22050, 1, true},
                      FormatCase{"opus", "-c:a libopus -b:a 96k", "a.opus", 48000, 2, true},
                      FormatCase{"m4a", "-c:a aac -b:a 160k -aac_pns 0", "a.m4a", 44100, 2, true},
                      FormatCase{"m4a_noise_substituted", "-c:a aac -b:a 160k", "a.m4a", 44100, 2, true, true},
                      FormatCase{"adts", "-c:a aac -b:a 160k -aac_pns 0 -f adts", "a.aac", 44100, 2, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A Vorbis stream copied out of the middle of another keeps its pages'
// granule positions, which then do not start at 0: its parts are counted from
// its own first frame.
TEST(Parts, VorbisCopiedFromTheMiddleOfAStreamPlacedFromItsOwnStart) {
  fixtures::TempDir dir;
  fixtures::encode(dir, song_signal(44100, 2), 2, 44100, "-c:a libvorbis -q:a 5", "whole.ogg");
  const std::string path = (dir.path() / "cut.ogg").string();
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -ss 2.3 -i '" + (dir.path() / "whole.ogg").string() +
                          "' -c copy '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto bytes = tavrik::test::read_bytes(path);
  auto whole = decode_mono(bytes, std::string("ogg"));
  ASSERT_TRUE(whole) << whole.error();
  const double end_s = double(whole->samples.size()) / whole->sample_rate;
  for (double start_s = 0.2; start_s < end_s; start_s += 0.9) {
    SCOPED_TRACE("from " + std::to_string(start_s) + " s");
    auto part = decode_song_mono_part(nullptr, path, "cut.ogg", "", start_s, 0.4);
    ASSERT_TRUE(part) << part.error();
    EXPECT_FALSE(part->from_start);
    ASSERT_LE(part->first_frame + part->samples.size(), whole->samples.size());
    EXPECT_GT(part->samples.size(), 0u);
    expect_same_samples(part->samples, whole->samples, part->first_frame, whole->sample_rate, false);
  }
}

// A chained Ogg file (links encoded apart and joined, as a stream recording
// keeps each song) counts each link's granules from 0 again: its parts past
// the first link are still the whole decode's samples, and not the song's end.
TEST(Parts, AChainedOggFileHoldsItsLaterLinks) {
  const struct {
    const char* args;
    unsigned rate;
  } cases[] = {{"-c:a libvorbis -q:a 5", 44100}, {"-c:a libopus", 48000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fixtures::TempDir dir;
    auto first = fixtures::encode(dir, song_signal(c.rate, 2), 2, c.rate, c.args, "one.ogg");
    const auto second = fixtures::encode(dir, song_signal(c.rate, 1), 1, c.rate, c.args, "two.ogg");
    first.insert(first.end(), second.begin(), second.end());
    const std::string path = (dir.path() / "chain.ogg").string();
    tavrik::test::write_file(path, first);
    auto whole = decode_mono(first, std::string("ogg"));
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_GT(double(whole->samples.size()) / whole->sample_rate, 1.9 * kSongS);
    for (const double start_s : {3.0, kSongS - 1.0, kSongS + 2.0, 2 * kSongS - 3.0}) {
      SCOPED_TRACE("from " + std::to_string(start_s) + " s");
      auto part = decode_song_mono_part(nullptr, path, "chain.ogg", "", start_s, 2.0);
      ASSERT_TRUE(part) << part.error();
      EXPECT_FALSE(part->to_end);
      EXPECT_GE(double(part->samples.size()), 2.0 * whole->sample_rate);
      ASSERT_LE(part->first_frame + part->samples.size(), whole->samples.size());
      expect_same_samples(part->samples, whole->samples, part->first_frame, whole->sample_rate, false);
    }
  }
}

// A part near the end of a long file reads a small share of it, and still
// holds the whole decode's samples.
TEST(Parts, FarIntoALongFileReadOnlyTheirStretch) {
  constexpr double kLongS = 240.0;
  struct Case {
    const char* file;
    const char* args;
    bool noise_redrawn = false;
  };
  const Case cases[] = {{"long.mp3", "-ar 44100 -c:a libmp3lame -b:a 192k"},
                        {"long.ogg", "-ar 44100 -c:a libvorbis -q:a 5"},
                        {"long.opus", "-ar 48000 -c:a libopus -b:a 96k"},
                        {"long.m4a", "-ar 44100 -c:a aac -b:a 160k", true},
                        {"long.aac", "-ar 44100 -c:a aac -b:a 160k -f adts", true}};
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir.path() / c.file).string();
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=c=pink:a=0.3:r=44100:d=" +
                            std::to_string(kLongS) + " -ac 2 " + c.args + " '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The first ask reads any index of the file's packets, kept for the next;
    // opening the file reads a share of it, the same wherever the part lies.
    ASSERT_TRUE(decode_song_mono_part(nullptr, path, c.file, "", 1.0, 1.0));
    std::uint64_t before = fixtures::bytes_read();
    ASSERT_TRUE(decode_song_mono_part(nullptr, path, c.file, "", 1.0, 1.0));
    const std::uint64_t near = fixtures::bytes_read() - before;
    before = fixtures::bytes_read();
    auto part = decode_song_mono_part(nullptr, path, c.file, "", kLongS - 10.0, 2.0);
    const std::uint64_t far = fixtures::bytes_read() - before;
    ASSERT_TRUE(part) << part.error();
    EXPECT_FALSE(part->from_start);
    const auto size = std::filesystem::file_size(path);
    EXPECT_LT(far, near + size / 2) << "of " << size;  // decoded from the start, it is read whole
    auto whole = decode_mono(tavrik::test::read_bytes(path), format_hint(c.file));
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_LE(part->first_frame + part->samples.size(), whole->samples.size());
    expect_same_samples(part->samples, whole->samples, part->first_frame, whole->sample_rate, c.noise_redrawn);
  }
}

TEST(Parts, RefuseABadSpanAndKeepTheWholeDecodesErrors) {
  fixtures::TempDir dir;
  const auto bytes = fixtures::encode(dir, song_signal(22050, 1), 1, 22050, "-c:a pcm_s16le", "a.wav");
  struct Case {
    double start_s, length_s;
  };
  for (const Case c : {Case{-1.0, 1.0}, Case{1.0, -0.5}, Case{NAN, 1.0}, Case{0.0, INFINITY}}) {
    auto part = decode_song_mono_part(&bytes, "", "a.wav", "", c.start_s, c.length_s);
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error(), "bad part of the song");
  }
  const std::vector<std::uint8_t> text(4096, 'x');
  auto refused = decode_song_mono_part(&text, "", "a.wav", "", 1.0, 1.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), decode_mono(text, std::string("wav")).error());
  auto missing = decode_song_mono_part(nullptr, (dir.path() / "gone.mp3").string(), "gone.mp3", "", 1.0, 1.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A long song decoded in pieces side by side holds the whole decode's very
// samples, its length, rate and channels, from its file or from memory, with
// pieces that end inside a packet and one past the end. A format whose parts
// differ from the whole decode (AAC redraws its noise) or are not all placed
// (AIFF) and a song shorter than the spill's start are left to the whole
// decode; the stop ends it.
TEST(Pieces, HoldTheWholeDecodesSamples) {
  struct Case {
    const char* args;
    const char* file;
    unsigned rate, channels;
    bool in_pieces;
  };
  const Case cases[] = {{"-c:a pcm_s16le", "a.wav", 44100, 2, true},
                        {"-c:a pcm_s24le", "a.w64", 48000, 2, true},
                        {"-c:a pcm_s16be", "a.aiff", 44100, 1, false},
                        {"-c:a flac", "a.flac", 44100, 2, true},
                        {"-c:a libmp3lame -b:a 192k", "a.mp3", 44100, 2, true},
                        {"-c:a libmp3lame -q:a 4", "a.mp3", 48000, 1, true},
                        {"-c:a aac -b:a 160k", "a.m4a", 44100, 2, false}};
  constexpr double kLongS = 75.0;  // two whole pieces and a part of one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fixtures::TempDir dir;
    const auto bytes = fixtures::encode(dir, song_signal(c.rate, c.channels, kLongS), c.channels, c.rate, c.args, c.file);
    const std::string path = (dir.path() / c.file).string();
    const SpillLong spill{10.0, dir.path() / "scratch"};
    auto whole = [&] {
      const tavrik::dsp::ParallelWidthScope one(1);
      return decode_song_mono(nullptr, path, c.file, "", INFINITY, {}, &spill);
    }();
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(whole->spilled);
    std::vector<float> expected(whole->frames());
    whole->spilled->read(0, expected);
    const tavrik::dsp::ParallelWidthScope many(7);
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(from_file ? "from the file" : "from memory");
      auto pieces = decode_song_mono_pieces(from_file ? nullptr : &bytes, path, c.file, "", {}, spill, nullptr);
      ASSERT_EQ(pieces.has_value(), c.in_pieces);
      if (!pieces) continue;
      ASSERT_TRUE(*pieces) << pieces->error();
      const DecodedMono& got = **pieces;
      ASSERT_TRUE(got.spilled);
      EXPECT_EQ(got.sample_rate, whole->sample_rate);
      EXPECT_EQ(got.channels, whole->channels);
      ASSERT_EQ(got.frames(), whole->frames());
      std::vector<float> samples(got.frames());
      got.spilled->read(0, samples);
      EXPECT_TRUE(samples == expected);
    }
    if (!c.in_pieces) continue;
    EXPECT_FALSE(decode_song_mono_pieces(nullptr, path, c.file, "", {}, SpillLong{kLongS + 30.0, spill.folder}, nullptr));
    auto stopped = decode_song_mono_pieces(nullptr, path, c.file, "", [] { return true; }, spill, nullptr);
    ASSERT_TRUE(stopped.has_value());
    ASSERT_FALSE(*stopped);
    EXPECT_EQ(stopped->error(), kDecodeStopped);
  }
}

}  // namespace
