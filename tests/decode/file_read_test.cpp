// Songs decoded from their files a piece at a time: the samples a decode of
// the same bytes in memory gives, whatever the container's chunk layout; files
// above 2 GiB (RIFF, RF64, W64) read, not refused, and never read whole; the
// texts of damaged and refused files as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>

#include "decode/decode.h"
#include "decode/fixtures.h"
#include "model/file_io.h"

using namespace tavrik::decode;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kRate = 44100;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<float> tone(double seconds, unsigned channels) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> x(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      x[i * channels + c] = 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * (440.0f + 220.0f * float(c)) *
                                            float(i) / kRate) * (0.5f + 0.5f * float(i % 613) / 613.0f);
  return x;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int n) {
  for (int i = 0; i < n; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t find_tag(const std::vector<std::uint8_t>& bytes, const char* tag) {
  const auto it = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

// A WAV of 16-bit stereo `samples` with a chunk of `junk_bytes` (odd sizes
// take their pad byte) before the data, and an odd-sized chunk after it.
std::vector<std::uint8_t> wav_with_chunks(const std::vector<float>& samples, std::size_t junk_bytes) {
  std::vector<std::uint8_t> pcm;
  for (float v : samples) {
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
    pcm.push_back(static_cast<std::uint8_t>(s));
    pcm.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  std::vector<std::uint8_t> w = fixtures::wav_file(1, 2, kRate, 16, {});
  w.resize(w.size() - 8);  // the empty data chunk goes; the junk chunk comes first
  auto chunk = [&](const char* tag, const std::vector<std::uint8_t>& body) {
    w.insert(w.end(), tag, tag + 4);
    const std::size_t at = w.size();
    w.resize(w.size() + 4);
    put_le(w, at, body.size(), 4);
    w.insert(w.end(), body.begin(), body.end());
    if (body.size() % 2) w.push_back(0);
  };
  chunk("junk", std::vector<std::uint8_t>(junk_bytes, 0x5a));
  chunk("data", pcm);
  chunk("note", {'o', 'd', 'd'});
  put_le(w, 4, w.size() - 8, 4);
  return w;
}

std::vector<float> read_store(const tavrik::dsp::FloatSource& store, std::size_t frames) {
  std::vector<float> v(frames);
  store.read(0, v);
  return v;
}

struct LayoutCase {
  const char* label;
  std::vector<std::uint8_t> bytes;
  const char* file;
};

// Cases whose chunks end just before, on and after the reader's 64 KiB and
// the probe's 1 MiB, and encodings of every format a mix comes in; one of
// 30 s, which spans two of the stereo decode's blocks.
std::vector<LayoutCase> layouts(const fixtures::TempDir& dir) {
  const std::vector<float> x = tone(1.0, 2);
  std::vector<LayoutCase> cases;
  for (std::size_t junk : {std::size_t{1}, std::size_t{65'535 - 44}, std::size_t{65'536 - 44},
                           std::size_t{(1u << 20) - 45}, std::size_t{(1u << 20) - 44}, std::size_t{(1u << 20) + 3}})
    cases.push_back({"wav, junk chunk", wav_with_chunks(x, junk), "j.wav"});
  const struct {
    const char* label;
    const char* args;
    const char* file;
  } encoded[] = {
      {"wav16", "-c:a pcm_s16le", "a.wav"},     {"wav24", "-c:a pcm_s24le", "a.wav"},
      {"rf64", "-c:a pcm_s24le -rf64 always", "a.wav"}, {"w64", "-c:a pcm_s24le", "a.w64"},
      {"aiff", "-c:a pcm_s16be", "a.aiff"},     {"flac", "-c:a flac", "a.flac"},
      {"mp3", "-c:a libmp3lame -b:a 192k", "a.mp3"},
  };
  for (const auto& e : encoded) cases.push_back({e.label, fixtures::encode(dir, x, 2, kRate, e.args, e.file), e.file});
  cases.push_back({"flac, 30 s", fixtures::encode(dir, tone(30.0, 2), 2, kRate, "-c:a flac", "b.flac"), "b.flac"});
  return cases;
}

TEST(FileRead, AFileDecodesAsItsBytesInMemory) {
  fixtures::TempDir dir;
  for (const LayoutCase& c : layouts(dir)) {
    SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const fs::path path = dir.path() / ("song-" + std::string(c.file));
    write_file(path, c.bytes);
    const auto hint = format_hint(c.file);
    const auto memory = decode_mono(c.bytes, hint);
    const auto memory_st = decode_stereo(c.bytes, hint);
    ASSERT_TRUE(memory) << memory.error();
    ASSERT_TRUE(memory_st) << memory_st.error();
    ASSERT_GE(memory->samples.size(), kRate - 1);

    const auto file = decode_song_mono(nullptr, path.string(), c.file, "");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->sample_rate, memory->sample_rate);
    EXPECT_EQ(file->channels, memory->channels);
    EXPECT_TRUE(file->samples == memory->samples);

    const auto spilled = decode_song_stereo_spilled(nullptr, path.string(), c.file, "", dir.path() / "scratch");
    ASSERT_TRUE(spilled) << spilled.error();
    EXPECT_EQ(spilled->sample_rate, memory_st->sample_rate);
    ASSERT_EQ(spilled->frames, memory_st->left.size());
    EXPECT_TRUE(read_store(*spilled->left, spilled->frames) == memory_st->left);
    EXPECT_TRUE(read_store(*spilled->right, spilled->frames) == memory_st->right);
    // Held bytes take the same road.
    const auto held = decode_song_stereo_spilled(&c.bytes, "", c.file, "", dir.path() / "scratch");
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(read_store(*held->left, held->frames) == memory_st->left);
  }
  // The hand-made chunks hold the very samples written.
  const std::vector<float> x = tone(1.0, 2);
  const auto junk = decode_mono(wav_with_chunks(x, 65'535 - 44), std::string("wav"));
  ASSERT_TRUE(junk) << junk.error();
  ASSERT_EQ(junk->samples.size(), x.size() / 2);
  for (std::size_t i = 0; i < junk->samples.size(); ++i)
    ASSERT_NEAR(junk->samples[i], 0.5f * (x[2 * i] + x[2 * i + 1]), 2.0f / 32768.0f) << i;
}

// A second of tone in `args`' container (`head`, as encoded), then zeros up
// to `claim_bytes` that the header states: a sparse file, a few hundred KB on disk.
fs::path sparse_claim(const fixtures::TempDir& dir, const char* args, const char* file, std::uint64_t claim_bytes,
                      std::vector<std::uint8_t>& head) {
  head = fixtures::encode(dir, tone(1.0, 2), 2, kRate, args, file);
  std::vector<std::uint8_t> claim = head;
  const std::string name(file);
  const std::size_t data = find_tag(head, "data");
  EXPECT_NE(data, std::string::npos);
  if (name.ends_with(".w64")) {
    put_le(claim, 16, claim_bytes, 8);              // the riff chunk, its own 24 bytes in
    put_le(claim, data + 16, claim_bytes - data, 8);  // the data chunk, its own 24 bytes in
  } else if (head[0] == 'R' && head[1] == 'F') {
    put_le(claim, 20, claim_bytes - 8, 8);               // ds64: the RIFF size
    put_le(claim, 28, claim_bytes - data - 8, 8);        // ds64: the data size
    put_le(claim, 36, (claim_bytes - data - 8) / 6, 8);  // ds64: frames of 24-bit stereo
  } else {
    put_le(claim, 4, claim_bytes - 8, 4);
    put_le(claim, data + 4, claim_bytes - data - 8, 4);
  }
  const fs::path path = dir.path() / ("big-" + name);
  write_file(path, claim);
  fs::resize_file(path, claim_bytes);
  return path;
}

// On main a file above 2 GiB was refused by its size, and every file was read
// whole before its first second was decoded.
TEST(FileRead, LargeFilesAreReadInPiecesNotRefused) {
  fixtures::TempDir dir;
  const struct {
    const char* label;
    const char* args;
    const char* file;
    std::uint64_t claim_bytes;
  } cases[] = {
      {"RIFF of 200 MB", "-c:a pcm_s24le", "a.wav", 200'000'000},
      {"RIFF of 3 GiB", "-c:a pcm_s24le", "b.wav", 3ull << 30},
      {"RF64 of 5 GiB", "-c:a pcm_s24le -rf64 always", "c.wav", 5ull << 30},
      {"W64 of 5 GiB", "-c:a pcm_s24le", "d.w64", 5ull << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> head;
    const fs::path path = sparse_claim(dir, c.args, c.file, c.claim_bytes, head);
    const auto small = decode_mono(head, format_hint(c.file));
    ASSERT_TRUE(small) << small.error();
    const std::uint64_t before = fixtures::bytes_read();
    const auto start = decode_song_mono(nullptr, path.string(), c.file, "", 2.0);
    const std::uint64_t read = fixtures::bytes_read() - before;
    ASSERT_TRUE(start) << start.error();
    ASSERT_GE(start->samples.size(), 2 * kRate);
    EXPECT_TRUE(std::equal(small->samples.begin(), small->samples.end(), start->samples.begin()));
    EXPECT_TRUE(std::all_of(start->samples.begin() + static_cast<std::ptrdiff_t>(small->samples.size()),
                            start->samples.end(), [](float v) { return v == 0.0f; }));
    EXPECT_LT(read, std::uint64_t{16} << 20);
  }
}

// The stereo decode writes each block to its scratch stores: a song of 8
// minutes (179 MB as floats) never comes into memory. Its file is a sparse
// one of 24-bit silence. The decode that held both channels went with this.
TEST(FileRead, TheStereoDecodeHoldsOneBlockAtATime) {
  fixtures::TempDir dir;
  std::vector<std::uint8_t> head;
  const fs::path path = sparse_claim(dir, "-c:a pcm_s24le", "s.wav", 128u << 20, head);
  fixtures::reset_resident_peak();
  const double before_mib = fixtures::status_mib("VmRSS");
  const auto spilled = decode_song_stereo_spilled(nullptr, path.string(), "s.wav", "", dir.path() / "scratch");
  ASSERT_TRUE(spilled) << spilled.error();
  EXPECT_GT(spilled->frames, std::size_t{22'000'000});
  EXPECT_LT(fixtures::status_mib("VmHWM") - before_mib, 64.0);
  std::vector<float> end(1000, 1.0f);
  spilled->right->read(spilled->frames - end.size(), end);
  EXPECT_TRUE(std::all_of(end.begin(), end.end(), [](float v) { return v == 0.0f; }));
}

// The texts of files that cannot be decoded are those of their bytes in
// memory, and those of the file reader for what is no file or too large.
TEST(FileRead, RefusedAndDamagedFilesGiveTheirTexts) {
  fixtures::TempDir dir;
  const auto flac = fixtures::encode(dir, tone(2.0, 2), 2, kRate, "-c:a flac", "f.flac");
  const std::vector<std::uint8_t> wav = fixtures::wav_file(1, 1, 8000, 16, {0, 1, 2, 3});
  const struct {
    const char* label;
    std::vector<std::uint8_t> bytes;
    const char* file;
    std::string error;
  } damaged[] = {
      {"empty", {}, "e.wav", "unsupported audio format: file is empty"},
      {"flac header cut", {flac.begin(), flac.begin() + 20}, "t.flac", "unsupported audio format: not an audio file"},
      {"wav header cut", {wav.begin(), wav.begin() + 40}, "c.wav",
       "unsupported audio format: damaged or cut short wav file"},
      {"no samples", fixtures::wav_file(1, 1, 8000, 16, {}), "n.wav", "empty audio"},
      {"text", std::vector<std::uint8_t>(3u << 20, 'a'), "x.wav", "unsupported audio format: not an audio file"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir.path() / c.file;
    write_file(path, c.bytes);
    auto memory = decode_mono(c.bytes, format_hint(c.file));
    ASSERT_FALSE(memory);
    EXPECT_EQ(memory.error(), c.error);
    auto mono = decode_song_mono(nullptr, path.string(), c.file, "");
    auto spilled = decode_song_stereo_spilled(nullptr, path.string(), c.file, "", dir.path() / "scratch");
    ASSERT_FALSE(mono);
    ASSERT_FALSE(spilled);
    EXPECT_EQ(mono.error(), c.error);
    EXPECT_EQ(spilled.error(), c.error);
  }

  // A file cut in half gives what its bytes give.
  const std::vector<std::uint8_t> half(flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2));
  write_file(dir.path() / "half.flac", half);
  const auto half_memory = decode_mono(half, std::string("flac"));
  const auto half_file = decode_song_mono(nullptr, (dir.path() / "half.flac").string(), "half.flac", "");
  ASSERT_TRUE(half_memory) << half_memory.error();
  ASSERT_TRUE(half_file) << half_file.error();
  EXPECT_TRUE(half_file->samples == half_memory->samples);

  const fs::path huge = dir.path() / "huge.wav";
  write_file(huge, wav);
  fs::resize_file(huge, tavrik::kMaxAudioFile + 1);
  fs::create_directories(dir.path() / "folder.wav");
  const struct {
    fs::path path;
    std::string error;
  } refused[] = {
      {dir.path() / "gone.wav", "No such file or directory"},
      {dir.path() / "folder.wav", "not a regular file: is a folder"},
      {huge, "file too large: 8589934593 bytes, at most 8589934592 are read"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.filename().string());
    auto mono = decode_song_mono(nullptr, c.path.string(), c.path.filename().string(), "");
    auto spilled = decode_song_stereo_spilled(nullptr, c.path.string(), c.path.filename().string(), "",
                                              dir.path() / "scratch");
    ASSERT_FALSE(mono);
    ASSERT_FALSE(spilled);
    EXPECT_EQ(mono.error(), c.error);
    EXPECT_EQ(spilled.error(), c.error);
  }

  // Where no scratch file can be made, the stereo decode says why.
  write_file(dir.path() / "taken", {1});
  const auto no_scratch = decode_song_stereo_spilled(&flac, "", "f.flac", "", dir.path() / "taken");
  ASSERT_FALSE(no_scratch);
  EXPECT_FALSE(no_scratch.error().empty());
}

}  // namespace
