/*
 * Checks the decoders by feeding them sounds whose samples are known. Most inputs are made by
 * ffmpeg from generated tones or built as WAV bytes by hand, and some are then cut, patched or
 * overwritten. decode_mono and decode_stereo are given the same bytes, so their lengths, rates and
 * error texts can be compared, and decode_mono_start is held against the full mono decode.
 * Lossless formats are compared sample by sample, lossy ones by length, tone and level. The last
 * test covers format_hint, which turns a file name or MIME type into the hint.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "decode/decode.h"
#include "decode/fixtures.h"

using namespace tavrik::decode;

namespace {

constexpr unsigned kRate = 44100;
// Two seconds, 88,200 frames.
constexpr std::size_t kFrames = 2 * kRate;

// Left and right differ in both pitch and level (440 Hz at 0.5, 660 Hz at 0.25), so swapped or
// mixed channels show up.
float left_at(std::size_t i) { return 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * float(i) / kRate); }
float right_at(std::size_t i) {
  return 0.25f * std::sin(2.0f * std::numbers::pi_v<float> * 660.0f * float(i) / kRate);
}

std::vector<float> stereo_signal() {
  std::vector<float> v(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    v[2 * i] = left_at(i);
    v[2 * i + 1] = right_at(i);
  }
  return v;
}

// Power of one frequency (Goertzel) over the middle of the signal.
double tone_power(const std::vector<float>& x, double freq, double rate) {
  // The middle half leaves out the start and end, where a lossy codec may add padding. Of two
  // seconds it is one second, which holds a whole number of cycles of both test tones.
  const std::size_t a = x.size() / 4, b = x.size() * 3 / 4;
  const double w = 2.0 * std::numbers::pi * freq / rate;
  double s1 = 0, s2 = 0;
  for (std::size_t i = a; i < b; ++i) {
    // The recurrence resonates at `freq`: a tone at that pitch builds up in s1 and s2, while
    // others stay small.
    const double s0 = x[i] + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared magnitude from the last two states, so the tone's phase does not matter.
  return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

// A sine of amplitude A has an RMS of A divided by the square root of 2, so the left tone gives
// about 0.354 and the right about 0.177.
double rms_middle(const std::vector<float>& x) {
  const std::size_t a = x.size() / 4, b = x.size() * 3 / 4;
  double s = 0;
  for (std::size_t i = a; i < b; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(b - a));
}

// Copies the bytes in the machine's own order, which matches WAV data on a little-endian machine.
std::vector<std::uint8_t> le_bytes(const void* p, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::memcpy(v.data(), p, n);
  return v;
}

struct FormatCase {
  const char* label;
  const char* args;
  const char* file;
  // Chooses between the sample by sample comparison and the looser check of length.
  bool lossless;
  double tolerance;  // largest sample error when lossless
  // The rate expected after decoding, which may differ from the rate encoded from: Opus comes back
  // at 48,000.
  unsigned rate;
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, DecodesLengthRateChannelsAndContent) {
  const FormatCase& c = GetParam();
  fixtures::TempDir dir;
  const auto bytes = fixtures::encode(dir, stereo_signal(), 2, kRate, c.args, c.file);
  // The hint comes from the file name, so an .m4a case is decoded with the hint "mp4".
  const auto hint = format_hint(c.file);

  auto st = decode_stereo(bytes, hint);
  ASSERT_TRUE(st) << st.error();
  auto mono = decode_mono(bytes, hint);
  ASSERT_TRUE(mono) << mono.error();

  EXPECT_EQ(st->sample_rate, c.rate);
  EXPECT_EQ(mono->sample_rate, c.rate);
  // `channels` tells how many the source had, not the one channel of the mix.
  EXPECT_EQ(mono->channels, 2u);
  ASSERT_EQ(st->left.size(), st->right.size());
  ASSERT_EQ(mono->samples.size(), st->left.size());

  // Two seconds at the decoded rate: 88,200 frames, or 96,000 for Opus.
  const double expected_len = 2.0 * c.rate;
  if (c.lossless) {
    // An ASSERT, because the loop below indexes both channels up to kFrames.
    ASSERT_EQ(st->left.size(), kFrames);
    double worst = 0, worst_mono = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      worst = std::max({worst, std::fabs(double(st->left[i]) - left_at(i)), std::fabs(double(st->right[i]) - right_at(i))});
      // The mono mix is the mean of the two channels, not their sum.
      worst_mono = std::max(worst_mono, std::fabs(double(mono->samples[i]) - (left_at(i) + right_at(i)) * 0.5));
    }
    // The tolerance is one step of the sample format plus a little for float rounding. 32-bit
    // float WAV has a tolerance of 0 and must come back exactly.
    EXPECT_LE(worst, c.tolerance);
    EXPECT_LE(worst_mono, c.tolerance);
  } else {
    // Encoder delay and padding can change a lossy file's length, so 1% is allowed: 882 frames of
    // 88,200.
    EXPECT_NEAR(double(st->left.size()), expected_len, expected_len * 0.01);
  }
  // A decode that ends after its first half second starts with the whole decode's samples.
  auto start = decode_mono_start(bytes, hint, 0.5);
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->sample_rate, mono->sample_rate);
  // The start may run past the half second asked for, but must not fall short of it or reach the
  // end.
  ASSERT_GE(double(start->samples.size()), 0.5 * c.rate);
  EXPECT_LT(start->samples.size(), mono->samples.size());
  EXPECT_TRUE(std::equal(start->samples.begin(), start->samples.end(), mono->samples.begin()));
  // A stop asked for ends the decode with its own text, whatever was decoded;
  // one never asked for changes nothing.
  int looks = 0;
  // An infinite length means no stop by time, so the callback alone ends this decode; it says stop
  // at its first call.
  auto stopped = decode_mono_start(bytes, hint, std::numeric_limits<double>::infinity(), [&] { return ++looks > 0; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kDecodeStopped);
  // Once told to stop, the decoder must not ask again.
  EXPECT_EQ(looks, 1);
  auto kept = decode_mono_start(bytes, hint, std::numeric_limits<double>::infinity(), [] { return false; });
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->samples, mono->samples);
  // Room for the stated length was made once, not grown by doubling.
  EXPECT_LE(mono->samples.capacity(), mono->samples.size() + mono->samples.size() / 16);
  // For 88,200 frames this allows room for 93,712, a sixteenth more.
  EXPECT_LE(st->left.capacity(), st->left.size() + st->left.size() / 16);
  // Each channel keeps its own tone at its own level.
  EXPECT_GT(tone_power(st->left, 440, c.rate), 100 * tone_power(st->left, 660, c.rate));
  // A factor of 100 in power is 10 in amplitude, or 20 dB, which leaves room for the noise of
  // lossy codecs.
  EXPECT_GT(tone_power(st->right, 660, c.rate), 100 * tone_power(st->right, 440, c.rate));
  EXPECT_NEAR(rms_middle(st->left), 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_NEAR(rms_middle(st->right), 0.25 / std::sqrt(2.0), 0.03);
}

// The label becomes part of the test's name, so it must be unique and hold just letters and
// digits. File names may repeat because each case encodes into its own TempDir.
INSTANTIATE_TEST_SUITE_P(
    Encoded, Formats,
    ::testing::Values(FormatCase{"wav16", "-c:a pcm_s16le", "a.wav", true, 1.0 / 32768 + 1e-7, kRate},
                      FormatCase{"wav24", "-c:a pcm_s24le", "a.wav", true, 1.0 / 8388608 + 1e-7, kRate},
                      FormatCase{"wavf32", "-c:a pcm_f32le", "a.wav", true, 0.0, kRate},
                      FormatCase{"flac", "-c:a flac", "a.flac", true, 1.0 / 32768 + 1e-7, kRate},
                      FormatCase{"mp3", "-c:a libmp3lame -b:a 192k", "a.mp3", false, 0, kRate},
                      FormatCase{"ogg", "-c:a libvorbis -q:a 6", "a.ogg", false, 0, kRate},
                      FormatCase{"opus", "-c:a libopus -b:a 128k", "a.opus", false, 0, 48000},
                      FormatCase{"aac", "-c:a aac -b:a 192k", "a.m4a", false, 0, kRate},
                      FormatCase{"alac", "-c:a alac", "a.m4a", true, 1.0 / 32768 + 1e-7, kRate}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Decode, SixChannelsGiveTheirMeanAndTheFirstTwo) {
  fixtures::TempDir dir;
  const std::size_t frames = 4410;
  // Six interleaved channels, each with its own level and pitch, so that a channel in the wrong
  // place is noticed.
  std::vector<float> x(frames * 6);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < 6; ++c) x[i * 6 + c] = 0.1f * float(c + 1) * std::sin(float(i) * 0.01f * float(c + 1));
  // Stored as 32-bit float, so no rounding by the format gets in the way of the exact comparisons
  // below.
  const auto bytes = fixtures::encode(dir, x, 6, kRate, "-c:a pcm_f32le", "six.wav");

  auto mono = decode_mono(bytes, std::string("wav"));
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ(mono->channels, 6u);
  ASSERT_EQ(mono->samples.size(), frames);
  auto st = decode_stereo(bytes, std::string("wav"));
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(st->left.size(), frames);
  // ffmpeg's 5.1 order is the file's order, so channel c of the file is channel c here.
  for (std::size_t i = 0; i < frames; ++i) {
    // Summed in float, in channel order, and multiplied by 1/6 instead of divided by 6. The
    // comparison is exact, so a decoder that does this arithmetic another way can differ in the
    // last bit and fail.
    float sum = 0.0f;
    for (std::size_t c = 0; c < 6; ++c) sum += x[i * 6 + c];
    ASSERT_EQ(mono->samples[i], sum * (1.0f / 6.0f)) << i;
    ASSERT_EQ(st->left[i], x[i * 6]);
    ASSERT_EQ(st->right[i], x[i * 6 + 1]);
  }
}

TEST(Decode, MonoFileGivesTwoEqualChannels) {
  std::vector<std::int16_t> s{0, 1000, -1000, 32767, -32768};
  // With no hint, the format has to be found from the bytes alone.
  auto st = decode_stereo(fixtures::wav_file(1, 1, 8000, 16, le_bytes(s.data(), s.size() * 2)), std::nullopt);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->sample_rate, 8000u);
  EXPECT_EQ(st->left, st->right);
  EXPECT_EQ(st->left.size(), s.size());
}

TEST(Decode, IntegerAndFloatSamplesConvert) {
  struct Case {
    const char* label;
    // The WAV format tag: 1 is integer PCM, 3 is IEEE float.
    unsigned format, bits;
    std::vector<std::uint8_t> data;
    std::vector<float> expected;
  };
  // Integers are divided by the size of their negative limit, so -32768 gives exactly -1, 16384
  // gives 0.5 and 32767 stays just below 1.
  const std::int16_t s16[] = {-32768, 16384, 32767};
  const std::int32_t s32[] = {std::numeric_limits<std::int32_t>::min(), 1 << 30};
  // NaN and both infinities must come out as 0, not clipped to full scale, so that they cannot
  // spread into later sums.
  const float f32[] = {0.25f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -0.5f};
  const double f64[] = {0.1, std::nan("")};
  // Unsigned 8-bit is centred on 128, so 128 is silence and 255 gives 255/128 - 1, about 0.992.
  // The 24-bit bytes are little-endian with the sign in the third: 00 00 80 is -8388608, which
  // gives -1, and 00 00 40 is 4194304, which gives 0.5.
  const std::vector<Case> cases{
      {"u8", 1, 8, {0, 128, 255}, {-1.0f, 0.0f, 255.0f / 128.0f - 1.0f}},
      {"s16", 1, 16, le_bytes(s16, sizeof s16), {-1.0f, 0.5f, 32767.0f / 32768.0f}},
      {"s24", 1, 24, {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x40}, {-1.0f, 8388607.0f / 8388608.0f, 0.5f}},
      {"s32", 1, 32, le_bytes(s32, sizeof s32), {-1.0f, 0.5f}},
      {"f32 with non-finite", 3, 32, le_bytes(f32, sizeof f32), {0.25f, 0.0f, 0.0f, 0.0f, -0.5f}},
      {"f64", 3, 64, le_bytes(f64, sizeof f64), {0.1f, 0.0f}},
  };
  for (const auto& c : cases) {
    const auto file = fixtures::wav_file(c.format, 1, 8000, c.bits, c.data);
    auto mono = decode_mono(file, std::string("wav"));
    ASSERT_TRUE(mono) << c.label << ": " << mono.error();
    EXPECT_EQ(mono->samples, c.expected) << c.label;
    auto st = decode_stereo(file, std::string("wav"));
    ASSERT_TRUE(st) << c.label << ": " << st.error();
    // The file has one channel, so the left one equals the mono decode.
    EXPECT_EQ(st->left, c.expected) << c.label;
  }
}

// A decode that spills writes the same samples to its scratch store, a block
// at a time (a minute of mp3 spans three), and holds none of them itself; one
// that ends before the spill length keeps them in memory.
TEST(Decode, ALongDecodeSpillsTheSameSamples) {
  fixtures::TempDir dir;
  constexpr std::size_t kMinute = 60 * kRate;
  std::vector<float> x(2 * kMinute);
  // The level ramps over 997 frames and the tone repeats after 2,205. The two line up again after
  // 2,198,385 frames, so a block written in the wrong place does not go unnoticed.
  for (std::size_t i = 0; i < kMinute; ++i) x[2 * i] = x[2 * i + 1] = left_at(i) * (0.5f + 0.5f * float(i % 997) / 997.0f);
  for (const char* args : {"-c:a pcm_s16le", "-c:a libmp3lame -b:a 192k"}) {
    const auto bytes = fixtures::encode(dir, x, 2, kRate, args, std::string(args).find("mp3") != std::string::npos ? "m.mp3" : "m.wav");
    const std::optional<std::string> hint = std::string(args).find("mp3") != std::string::npos ? "mp3" : "wav";
    const auto whole = decode_mono(bytes, hint);
    ASSERT_TRUE(whole) << args << ": " << whole.error();
    // A spill length of 0 seconds makes any decode spill.
    const SpillLong spill{0.0, dir.path() / "scratch"};
    const auto spilled = decode_mono_start(bytes, hint, std::numeric_limits<double>::infinity(), {}, &spill);
    ASSERT_TRUE(spilled) << args << ": " << spilled.error();
    ASSERT_TRUE(spilled->spilled) << args;
    EXPECT_TRUE(spilled->samples.empty()) << args;
    // frames() counts what was spilled too, though `samples` is empty.
    ASSERT_EQ(spilled->frames(), whole->samples.size()) << args;
    std::vector<float> back(spilled->frames());
    spilled->spilled->read(0, back);
    EXPECT_TRUE(back == whole->samples) << args;
    // The minute of sound ends before 120 seconds, so the same call must keep its samples in
    // memory.
    const SpillLong later{120.0, dir.path() / "scratch"};
    const auto kept = decode_mono_start(bytes, hint, std::numeric_limits<double>::infinity(), {}, &later);
    ASSERT_TRUE(kept) << args;
    EXPECT_FALSE(kept->spilled) << args;
    EXPECT_TRUE(kept->samples == whole->samples) << args;
  }
}

TEST(Decode, FileCutShortDecodesWhatWasRead) {
  fixtures::TempDir dir;
  auto bytes = fixtures::encode(dir, stereo_signal(), 2, kRate, "-c:a flac", "cut.flac");
  // Half the bytes is not exactly half the frames in a compressed file, so the bounds below are
  // wide: more than 11,025 and fewer than 88,200. The cut itself must not be an error.
  bytes.resize(bytes.size() / 2);
  auto mono = decode_mono(bytes, std::string("flac"));
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_GT(mono->samples.size(), kFrames / 8);
  EXPECT_LT(mono->samples.size(), kFrames);
}

TEST(Decode, StatedLengthBeyondTheDataIsNotReserved) {
  // A short FLAC file whose stream header claims 2^36 - 1 frames.
  fixtures::TempDir dir;
  std::vector<float> x(4410, 0.25f);
  auto file = fixtures::encode(dir, x, 1, kRate, "-c:a flac", "claim.flac");
  // The patch below goes by fixed offsets, so make sure first that the bytes are a bare FLAC
  // stream.
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "fLaC");
  // The frame count is a 36-bit field: the low four bits of byte 21, then bytes 22 to 25. The OR
  // keeps the upper four bits, which belong to the sample size.
  file[21] |= 0x0F;
  for (int i = 22; i < 26; ++i) file[i] = 0xFF;
  // Taken at its word, the header would ask for 256 GiB of float samples, yet the 4,410 real
  // frames must still decode.
  auto mono = decode_mono(file, std::string("flac"));
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ(mono->samples.size(), x.size());
  // No more than 64 frames a byte, the most any codec carries.
  EXPECT_LE(mono->samples.capacity(), 64 * file.size());
  auto st = decode_stereo(file, std::string("flac"));
  ASSERT_TRUE(st) << st.error();
  EXPECT_LE(st->left.capacity(), 64 * file.size());
}

// ADTS AAC frames whose payload is replaced by an element the stream cannot hold.
std::vector<std::uint8_t> spoil_adts(std::vector<std::uint8_t> a, std::size_t count, std::size_t& frames) {
  std::size_t pos = 0, spoilt = 0;
  frames = 0;
  // An ADTS header is seven bytes here and starts with twelve set bits; the walk ends at the first
  // place that does not.
  while (pos + 7 <= a.size() && a[pos] == 0xFF && (a[pos + 1] & 0xF0) == 0xF0) {
    // The 13-bit frame length counts the header too. It is the low two bits of byte 3, all of byte
    // 4 and the top three of byte 5: with 0, 0x2E and 0x60 that is 46 * 8 + 3 = 371.
    const std::size_t len = ((a[pos + 3] & 3u) << 11) | (std::size_t(a[pos + 4]) << 3) | (a[pos + 5] >> 5);
    // A length below the header's own size cannot be right, and a length of 0 would keep the loop
    // in place for good.
    if (len < 7) break;
    if (spoilt < count) {
      // The header stays as it was, so the frame's length still leads to the next one and just
      // this packet fails. The second bound covers a last frame that is cut short.
      for (std::size_t i = pos + 7; i < pos + len && i < a.size(); ++i) a[i] = 0x20;
      ++spoilt;
    }
    pos += len;
    // Counts spoilt and intact frames alike.
    ++frames;
  }
  return a;
}

TEST(Decode, MalformedPacketsAreSkippedUpToTwoThousand) {
  fixtures::TempDir dir;
  // At 1,024 samples a frame, 50 seconds make a little over 2,150 frames, enough to spoil 2,001
  // and still have intact ones left.
  std::vector<float> tone(50 * kRate);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(float(i) * 0.05f);
  const auto aac = fixtures::encode(dir, tone, 1, kRate, "-c:a aac -f adts", "long.aac");
  std::size_t frames = 0;
  // With a count of 0 nothing is spoilt; the call is made for the frame count alone.
  spoil_adts(aac, 0, frames);
  ASSERT_GT(frames, 2100u);

  auto some = decode_mono(spoil_adts(aac, 2000, frames), std::string("aac"));
  ASSERT_TRUE(some) << some.error();
  // A skipped packet leaves no silence behind: with 2,154 frames, the 154 intact ones give 157,696
  // samples.
  EXPECT_EQ(some->samples.size(), (frames - 2000) * 1024);

  // One bad packet more fails the whole decode, intact frames included.
  auto too_many = decode_mono(spoil_adts(aac, 2001, frames), std::string("aac"));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "too many decode errors");
}

TEST(Decode, FailuresGiveTheirMessages) {
  fixtures::TempDir dir;
  const auto flac = fixtures::encode(dir, stereo_signal(), 2, kRate, "-c:a flac", "f.flac");
  // A fixed seed gives the same bytes on each run, so the outcome does not change between runs.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> random(5000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  // Twenty bytes end inside FLAC's first metadata block: four of marker, four of block header and
  // 12 of its 34 bytes.
  std::vector<std::uint8_t> truncated(flac.begin(), flac.begin() + 20);
  std::vector<std::uint8_t> corrupt = flac;  // header kept, every frame overwritten
  for (std::size_t i = 8300; i < corrupt.size(); ++i) corrupt[i] = static_cast<std::uint8_t>(rng());
  // Needs ffmpeg on the path. The picture is a real media file with no sound in it, which must
  // give a different message from bytes that are no media at all.
  const std::string png_cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 '" +
                              (dir.path() / "i.png").string() + "'";
  ASSERT_EQ(std::system(png_cmd.c_str()), 0);
  const auto png = fixtures::read_bytes(dir.path() / "i.png");
  // A whole header with no sample data after it.
  std::vector<std::uint8_t> header_only = fixtures::wav_file(1, 1, 8000, 16, {});
  const std::vector<std::uint8_t> wav = fixtures::wav_file(1, 1, 8000, 16, {0, 1, 2, 3});
  const std::vector<std::uint8_t> cut_wav(wav.begin(), wav.begin() + 40);
  const std::string text = "These are the notes for the set, not a sound.\n";
  const std::vector<std::uint8_t> text_file(text.begin(), text.end());

  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> hint;
    std::string prefix;  // the message, or its start followed by the decoder's words
    bool exact;
  };
  // A hint does not make a file audio: text given as "wav" is refused like random bytes. A file
  // that opens but yields no samples is "empty audio", whether its frames are damaged or it has
  // none.
  const std::vector<Case> cases{
      {"empty input", {}, std::nullopt, "unsupported audio format: file is empty", true},
      {"one byte", {0x41}, std::string("mp3"), "unsupported audio format: not an audio file", true},
      {"text", text_file, std::string("wav"), "unsupported audio format: not an audio file", true},
      {"random bytes", random, std::nullopt, "unsupported audio format: not an audio file", true},
      {"truncated header", truncated, std::string("flac"), "unsupported audio format: not an audio file", true},
      {"cut wav header", cut_wav, std::string("wav"), "unsupported audio format: damaged or cut short wav file", true},
      {"image", png, std::string("png"), "no audio track", true},
      {"corrupt frames", corrupt, std::string("flac"), "empty audio", true},
      {"no samples", header_only, std::string("wav"), "empty audio", true},
  };
  for (const auto& c : cases) {
    auto mono = decode_mono(c.bytes, c.hint);
    auto st = decode_stereo(c.bytes, c.hint);
    ASSERT_FALSE(mono) << c.label;
    ASSERT_FALSE(st) << c.label;
    if (c.exact) {
      EXPECT_EQ(mono.error(), c.prefix) << c.label;
    } else {
      EXPECT_TRUE(mono.error().starts_with(c.prefix)) << c.label << ": " << mono.error();
      EXPECT_GT(mono.error().size(), c.prefix.size()) << c.label;
    }
    // Both decoders must fail with the same words.
    EXPECT_EQ(st.error(), mono.error()) << c.label;
  }
}

// A header that states a channel count no decoder takes.
TEST(Decode, ChannelCountsNoDecoderTakesAreNamed) {
  // None at all, one above the limit of 512, and the largest count the 16-bit header field can
  // hold.
  const struct {
    unsigned channels;
    std::string error;
  } cases[] = {
      {0, "unsupported codec: channel count 0 is not supported"},
      {513, "unsupported codec: channel count 513 is not supported (at most 512)"},
      {65535, "unsupported codec: channel count 65535 is not supported (at most 512)"},
  };
  for (const auto& c : cases) {
    // There is sample data after the header, so the refusal comes from the channel count and not
    // from empty audio.
    const std::vector<std::uint8_t> wav = fixtures::wav_file(1, c.channels, 8000, 16, std::vector<std::uint8_t>(4096));
    auto mono = decode_mono(wav, std::string("wav"));
    auto st = decode_stereo(wav, std::string("wav"));
    ASSERT_FALSE(mono) << c.channels;
    ASSERT_FALSE(st) << c.channels;
    EXPECT_EQ(mono.error(), c.error);
    EXPECT_EQ(st.error(), c.error);
  }
}

TEST(FormatHint, NamesAndMimeTypes) {
  // Spaces around the text, Unicode ones too, are dropped and case is ignored. A name's extension
  // follows its last dot and may have at most five characters, so "abcde" passes and "abcdef" does
  // not. A name ending in a dot gives an empty hint, not none. Text such as "audio/song.mp3" is
  // looked up as a MIME type, so its ending does not count, and a type with parameters is not
  // matched.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"  Song.M4A \t", "mp4"},
      {"\xe2\x80\x83track.mp3\xc2\xa0", "mp3"},
      {"beat.aif", "aiff"},
      {"beat.aiff", "aiff"},
      {"mix.final.FLAC", "flac"},
      {"archive.tar.gz", "gz"},
      {"clip.mov", "mp4"},
      {"clip.m4v", "mp4"},
      {"raw.aac", "mp4"},
      {"noext.", ""},
      {"noext", std::nullopt},
      {"long.abcdef", std::nullopt},
      {"five.abcde", "abcde"},
      {"AUDIO/X-WAV", "wav"},
      {"audio/mpeg", "mp3"},
      {"audio/vnd.wave", "wav"},
      {"audio/x-caf", "caf"},
      {"audio/vorbis", "ogg"},
      {"video/quicktime", "mp4"},
      {"audio/mpeg; charset=x", std::nullopt},
      {"audio/opus", std::nullopt},
      {"audio/song.mp3", std::nullopt},
      {"audio/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(format_hint(text), want) << "'" << text << "'";
}

}  // namespace
