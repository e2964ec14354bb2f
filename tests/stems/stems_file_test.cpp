// The stems file: its bytes, its header reader and the stem readers on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/stems_access.h"
#include "stem_jobs/stems_store.h"
#include "stems/stems_file.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

using stems::StemTrack;

// Checks the writer, the header reader and the disk readers against bytes and numbers worked out
// by hand. u32 and i16s spell the coding independently of the code under test, and header_of
// assembles headers that may contradict themselves. The layout is eight magic bytes, three 32-bit
// numbers (rate, frames, stem count), the names with a length byte before each, then 16-bit
// samples stem after stem. The StemReaders fixture puts such images at the path for kId in a
// temporary folder and reads them back by stem name.
const std::string kId = "0123456789abcdef";

// Lowest byte first, whatever the machine's own order: 22050 is 0x5622 and gives 22 56 00 00.
std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

std::string i16s(std::initializer_list<int> vs) {
  std::string s;
  for (int v : vs) {
    // Going through the unsigned type keeps the shift below free of sign bits: -16384 becomes
    // 0xC000, stored as 00 C0.
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    s.push_back(static_cast<char>(u & 0xff));
    s.push_back(static_cast<char>(u >> 8));
  }
  return s;
}

// A file of a 5-sample stem "ab" and a 2-sample stem "c".
std::string small_file() {
  const std::vector<float> a = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
  const std::vector<float> c = {0.25f, -0.25f};
  const StemTrack stems[] = {{"ab", a}, {"c", c}};
  return stems::write_stems_file(22050, stems);
}

TEST(StemsFile, ExactBytesOfASmallFilePadShorterStemsWithZeros) {
  // The literals are split after the length byte because a hex escape swallows every hex digit
  // that follows, and "ab" are hex digits.
  const std::string expected = std::string("VYXSTEM1") + u32(22050) + u32(5) + u32(2) + "\x02" "ab" + "\x01" "c" +
                               i16s({0, 16384, -16384, 32767, -32767}) + i16s({8192, -8192, 0, 0, 0});
  EXPECT_EQ(small_file(), expected);
}

TEST(StemsFile, SampleCodingRoundsHalvesAwayFromZeroAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. 0.5 gives 16383.5, a
  // half that goes to 16384, and 0.25 gives 8191.75, which goes to 8192.
  const struct {
    float x;
    int coded;
  } cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767},   {-7.5f, -32767}, {0.5f, 16384},
               {-0.5f, -16384}, {nan, 0},      {0.0f, 0}, {0.25f, 8192}};
  for (const auto& c : cases) EXPECT_EQ(stems::encode_stem_sample(c.x), c.coded) << c.x;
}

TEST(StemsFile, HeaderReaderGivesByteRangesOfEveryStem) {
  const std::string f = small_file();
  auto h = stems::read_stems_file(f, f.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sample_rate, 22050u);
  EXPECT_EQ(h->frames, 5u);
  ASSERT_EQ(h->stems.size(), 2u);
  EXPECT_EQ(h->stems[0].name, "ab");
  // The head is 20 fixed bytes, 3 for "ab" and 2 for "c", so samples begin at 25; five frames of
  // two bytes make each stem 10 bytes long.
  EXPECT_EQ(h->stems[0].start, 25u);
  EXPECT_EQ(h->stems[0].end, 35u);
  EXPECT_EQ(h->stems[1].start, 35u);
  EXPECT_EQ(h->stems[1].end, 45u);
}

// The count is not derived from the names, so a case can make the two disagree.
std::string header_of(std::uint32_t count, std::string names, std::uint32_t frames = 0) {
  return std::string("VYXSTEM1") + u32(22050) + u32(frames) + u32(count) + names;
}

TEST(StemsFile, DamagedHeadersAreNotStemsFiles) {
  std::string many_names;
  for (int i = 0; i < 65; ++i) many_names += "\x01x";
  std::string long_name(1, static_cast<char>(250));
  long_name += std::string(250, 'n');
  std::string past_head;  // names that reach beyond the first 4096 bytes
  // 17 names of 251 bytes are 4267 bytes, past 4096 even without the fixed part, while 17 stems
  // stay well under the limit of 64.
  for (int i = 0; i < 17; ++i) past_head += std::string(1, static_cast<char>(250)) + std::string(250, 'n');
  // Two frames of one stem need 4 bytes, so 3 are one short. 0x80000000 frames need 2^32 bytes,
  // which would wrap to 0 in 32-bit arithmetic and look like a fit.
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"19 bytes", header_of(0, "").substr(0, 19)},
      {"wrong magic", "VYXSTEM2" + header_of(0, "").substr(8)},
      {"65 stems", header_of(65, many_names)},
      {"name length past the head", header_of(1, "\x05" "ab")},
      {"count without its names", header_of(2, "\x01" "a")},
      {"name not UTF-8", header_of(1, "\x02\xc3\x28")},
      {"names past 4096 bytes", header_of(17, past_head)},
      {"one byte short of the last stem", header_of(1, "\x01" "a", 2) + std::string(3, '\0')},
      {"frames past the file", header_of(1, "\x01" "a", 0x80000000u)},
  };
  for (const auto& c : cases) EXPECT_FALSE(stems::read_stems_file(c.file, c.file.size())) << c.what;

  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "\x01x";
  const std::string ok = header_of(64, sixty_four);
  EXPECT_TRUE(stems::read_stems_file(ok, ok.size()));
  const std::string empty = header_of(0, "");
  auto h = stems::read_stems_file(empty, empty.size());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->stems.empty());
}

class StemReaders : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return stems_file_path(dir.path(), kId); }
  void put(const std::string& bytes) const { test::write_file(file(), bytes); }
  void age_file() const {
    // Access and modification time both go to 1000 s after the epoch, so any later renewal shows
    // as a larger number.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), old, 0), 0);
  }
  long mtime_s() const {
    // Zeroed first, so a failed stat yields 0, which satisfies neither the check for a renewed
    // time nor the one for 1000.
    struct stat st {};
    ::stat(file().c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  TempDir dir;
};

TEST_F(StemReaders, StemAudioAnswersRateCountAndStoredBytesAndRenewsTheFile) {
  put(small_file());
  age_file();
  auto block = read_stem_audio(dir.path(), kId, "c");
  ASSERT_TRUE(block) << block.error();
  // The block carries rate and frame count but no magic or names, and "c" comes with the three
  // zeros that padded it to 5 frames.
  EXPECT_EQ(*block, u32(22050) + u32(5) + i16s({8192, -8192, 0, 0, 0}));
  EXPECT_GT(mtime_s(), 1000);

  auto samples = read_stem_samples(dir.path(), kId, "ab");
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->sample_rate, 22050u);
  // Reading divides by 32768 while writing multiplied by 32767, so 1.0 returns as 32767/32768 and
  // 0.5, stored as 16384, returns exactly.
  EXPECT_EQ(samples->samples, (std::vector<float>{0.0f, 0.5f, -0.5f, 0.999969482421875f, -0.999969482421875f}));
}

TEST_F(StemReaders, FailuresGiveTheirTextsAndLeaveTheFileAlone) {
  EXPECT_EQ(read_stem_audio(dir.path(), kId, "c").error(), "not split yet");
  put(small_file());
  age_file();
  EXPECT_EQ(read_stem_audio(dir.path(), kId, "C").error(), "no track C");
  EXPECT_EQ(read_stem_samples(dir.path(), kId, "vocals").error(), "no track vocals");
  // A lookup that finds no such stem must not renew the modification time.
  EXPECT_EQ(mtime_s(), 1000);
  // An id that is not a song id never becomes part of a path.
  for (const char* id : {"../stems/0123456789abcdef", "0123456789ABCDEF", "0123456789abcde", ""})
    EXPECT_EQ(read_stem_audio(dir.path(), id, "c").error(), "not split yet") << id;

  std::string cut = small_file();
  cut.pop_back();  // the last stem one byte short: the whole file is bad
  put(cut);
  EXPECT_EQ(read_stem_audio(dir.path(), kId, "ab").error(), "bad stems file");
  put("VYXSTEM1");
  EXPECT_EQ(read_stem_samples(dir.path(), kId, "ab").error(), "bad stems file");
}

TEST_F(StemReaders, ZeroFramesGiveTheHeadAlone) {
  const StemTrack none[] = {{"vocals", {}}};
  put(stems::write_stems_file(22050, none));
  auto block = read_stem_audio(dir.path(), kId, "vocals");
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, u32(22050) + u32(0));
  EXPECT_TRUE(read_stem_samples(dir.path(), kId, "vocals")->samples.empty());
}

TEST(StemBlocks, SamplesOfABlockTakeOnlyWhatIsThere) {
  EXPECT_EQ(stems::stem_samples_of_block("1234567").error(), "bad track");
  // The head announces 9 frames but only two whole samples follow; the odd last byte is dropped.
  // -32768, which the writer's coding does not produce, still reads as -1.0.
  auto s = stems::stem_samples_of_block(u32(8000) + u32(9) + i16s({16384, -32768}) + "x");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sample_rate, 8000u);
  EXPECT_EQ(s->samples, (std::vector<float>{0.5f, -1.0f}));
}

TEST_F(StemReaders, StoreWritesThroughTheTemporaryFileAndReplacesIt) {
  // A leftover temporary must neither stop the store nor leak its bytes into the new file.
  const std::filesystem::path tmp = file().string() + ".tmp";
  test::write_file(tmp, "left over from a failed run");
  put("an older stems file");
  const std::string image = small_file();
  EXPECT_EQ(store_stems_file(dir.path(), kId, image), std::nullopt);
  EXPECT_EQ(test::read_file(file()), image);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(store_stems_file(dir.path(), "../x", image), std::optional<std::string>("bad song id"));
}

}  // namespace
}  // namespace tavrik
