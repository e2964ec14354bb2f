#include "decode/index_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/fixtures.h"
#include "decode/part.h"
#include "support/files.h"

using namespace tavrik::decode;
namespace fs = std::filesystem;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

tavrik::FileWriter plain_writer() {
  return [](const fs::path& p, std::string_view bytes) -> std::optional<std::string> {
    tavrik::test::write_file(p, bytes);
    return std::nullopt;
  };
}

// Two MP3s of one length whose packets lie at other places: the second, of
// another bit rate, is cut to the first's length.
class IndexStores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::TempDir;
    a_ = (dir_->path() / "a.mp3").string();
    b_ = (dir_->path() / "b.mp3").string();
    ASSERT_TRUE(encode("pink", 240, "192k", a_));
    ASSERT_TRUE(encode("brown", 300, "160k", b_));
    fs::resize_file(b_, fs::file_size(a_));
    whole_a_ = new std::vector<float>(whole(a_));
    whole_b_ = new std::vector<float>(whole(b_));
  }
  static void TearDownTestSuite() {
    delete whole_a_;
    delete whole_b_;
    delete dir_;
  }

  static bool encode(const char* color, int seconds, const char* rate, const std::string& out) {
    const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=c=") + color +
                            ":a=0.3:r=44100:d=" + std::to_string(seconds) + " -ac 2 -c:a libmp3lame -b:a " + rate +
                            " '" + out + "'";
    return std::system(cmd.c_str()) == 0;
  }
  static std::vector<float> whole(const std::string& path) {
    auto mono = decode_song_mono(nullptr, path, "x.mp3", "");
    return mono ? mono->samples : std::vector<float>{};
  }
  // The index the analysis keeps: gathered by its whole decode of `path`.
  static void analyse(const std::string& path, const fs::path& index_file) {
    KeptPacketIndex kept;
    ASSERT_TRUE(decode_song_mono(nullptr, path, "x.mp3", "", kInf, {}, nullptr, &kept));
    ASSERT_TRUE(kept.index);
    ASSERT_FALSE(write_packet_index_file(index_file, kept, plain_writer()));
  }
  static IndexStore store(const std::string& id, const fs::path& file) { return {id, file, plain_writer()}; }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline std::string a_, b_;
  static inline std::vector<float>* whole_a_ = nullptr;
  static inline std::vector<float>* whole_b_ = nullptr;
};

// The part is placed by a seek on the very frames of the whole decode.
void expect_placed(const Result<MonoPart>& part, const std::vector<float>& whole, const std::string& label) {
  ASSERT_TRUE(part) << label << ": " << part.error();
  EXPECT_FALSE(part->from_start) << label;
  ASSERT_LE(part->first_frame + part->samples.size(), whole.size()) << label;
  ASSERT_FALSE(part->samples.empty()) << label;
  const auto at = whole.begin() + static_cast<std::ptrdiff_t>(part->first_frame);
  const auto off = std::mismatch(part->samples.begin(), part->samples.end(), at);
  EXPECT_EQ(off.first, part->samples.end()) << label << ": differs from frame "
                                            << part->first_frame + (off.first - part->samples.begin());
}

// A part far into a file whose index is kept, asked under a name not asked
// before (as in a fresh program): only its stretch and the file's head are read.
void expect_read_little(const std::string& path, const IndexStore& store, const std::string& label) {
  const std::string fresh = path + "." + std::to_string(fixtures::bytes_read()) + ".mp3";
  fs::create_hard_link(path, fresh);
  const auto size = fs::file_size(path);
  const std::uint64_t before = fixtures::bytes_read();
  auto part = decode_song_mono_part(nullptr, fresh, "x.mp3", "", 200.0, 2.0, &store);
  const std::uint64_t read = fixtures::bytes_read() - before;
  ASSERT_TRUE(part) << label << ": " << part.error();
  EXPECT_FALSE(part->from_start) << label;
  EXPECT_LT(read, size / 4) << label << ": of " << size;  // an index read at the ask reads the file whole
  fs::remove(fresh);
}

}  // namespace

TEST_F(IndexStores, TheAnalysisIndexPlacesAFreshProgramsFirstPartReadingOnlyItsStretch) {
  fixtures::TempDir here;
  const fs::path index_file = here.path() / "a.packets";
  analyse(a_, index_file);
  const IndexStore kept = store("a", index_file);
  expect_read_little(a_, kept, "kept by the analysis");
  expect_placed(decode_song_mono_part(nullptr, a_, "a.mp3", "", 200.0, 2.0, &kept), *whole_a_, "kept by the analysis");
  // The index the analysis gathers is the one a part reads from the file itself.
  const std::string analysed = tavrik::test::read_file(index_file);
  const fs::path read_file = here.path() / "read.packets", link = here.path() / "link.mp3";
  fs::create_hard_link(a_, link);
  const IndexStore read = store("a", read_file);
  prepare_song_parts(nullptr, link.string(), "link.mp3", "", &read);
  EXPECT_EQ(tavrik::test::read_file(read_file), analysed);
}

// Whatever became of the file or its index since the analysis, the part is
// that of the file as it is now, and the index is written anew for it.
TEST_F(IndexStores, AnIndexThatIsNotTheFilesIsReadAgain) {
  struct Case {
    const char* label;
    const std::string* analysed;  // the bytes the analysis saw
    const std::string* now;       // those at the song's path when the part is asked
    const std::vector<float>* whole;
    void (*change)(const fs::path& song, const fs::path& index_file);
  } cases[] = {
      {"no index file", &a_, &a_, whole_a_, [](const fs::path&, const fs::path& f) { fs::remove(f); }},
      {"index file cut short", &a_, &a_, whole_a_,
       [](const fs::path&, const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"index file altered", &a_, &a_, whole_a_,
       [](const fs::path&, const fs::path& f) {
         std::string bytes = tavrik::test::read_file(f);
         bytes[bytes.size() / 2] ^= 0x10;
         tavrik::test::write_file(f, bytes);
       }},
      {"replaced by another song", &b_, &a_, whole_a_, nullptr},
      {"replaced by a file of its length and time", &a_, &b_, whole_b_, nullptr},
      {"cut short when analysed", nullptr, &a_, whole_a_, nullptr},
  };
  for (const Case& c : cases) {
    fixtures::TempDir here;
    const fs::path song = here.path() / "song.mp3", index_file = here.path() / "song.packets";
    if (c.analysed) {
      fs::copy_file(*c.analysed, song);
    } else {  // a file still being copied
      std::string head = tavrik::test::read_file(a_);
      head.resize(head.size() / 2);
      tavrik::test::write_file(song, head);
    }
    analyse(song.string(), index_file);
    const auto time = fs::last_write_time(song);
    if (c.now != c.analysed) {
      const fs::path next = here.path() / "next.mp3";
      fs::copy_file(*c.now, next);
      fs::rename(next, song);
      if (c.analysed) fs::last_write_time(song, time);
    }
    if (c.change) c.change(song, index_file);
    const IndexStore kept = store("song", index_file);
    expect_placed(decode_song_mono_part(nullptr, song.string(), "song.mp3", "", 200.0, 2.0, &kept), *c.whole, c.label);
    expect_read_little(song.string(), kept, c.label);
  }
}

// Bytes held in memory are known by their song: another song's bytes of the
// same length at the same address never take the first one's index.
TEST_F(IndexStores, HeldBytesAreKnownByTheirSong) {
  fixtures::TempDir here;
  std::vector<std::uint8_t> held = fixtures::read_bytes(a_);
  const std::uint8_t* at = held.data();
  const IndexStore first = store("first", here.path() / "first.packets");
  expect_placed(decode_song_mono_part(&held, "", "a.mp3", "", 100.0, 2.0, &first), *whole_a_, "first song");
  const std::vector<std::uint8_t> other = fixtures::read_bytes(b_);
  ASSERT_EQ(other.size(), held.size());
  std::copy(other.begin(), other.end(), held.begin());
  ASSERT_EQ(held.data(), at);
  const IndexStore second = store("second", here.path() / "second.packets");
  expect_placed(decode_song_mono_part(&held, "", "b.mp3", "", 100.0, 2.0, &second), *whole_b_, "second song");
  expect_placed(decode_song_mono_part(&held, "", "b.mp3", "", 150.0, 2.0), *whole_b_, "no store");
}

TEST_F(IndexStores, TheFileReadsBackOnlyWholeAndForItsInput) {
  KeptPacketIndex kept;
  ASSERT_TRUE(decode_song_mono(nullptr, a_, "a.mp3", "", kInf, {}, nullptr, &kept));
  ASSERT_TRUE(kept.index);
  const std::string bytes = packet_index_bytes(kept);
  auto back = packet_index_of_bytes(bytes, kept.input);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->packets, kept.index->packets);
  EXPECT_EQ(back->lead_in_frames, kept.index->lead_in_frames);
  EXPECT_GT(kept.index->lead_in_frames, 0u);  // the encoder's delay, trimmed from the first packet
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{40}, bytes.size() / 2,
                                bytes.size() - 16, bytes.size() - 1})
    EXPECT_FALSE(packet_index_of_bytes(std::string_view(bytes).substr(0, cut), kept.input)) << "cut at " << cut;
  for (const std::size_t at : {std::size_t{3}, std::size_t{20}, std::size_t{30}, bytes.size() / 3, bytes.size() - 2}) {
    std::string altered = bytes;
    altered[at] ^= 0x01;
    EXPECT_FALSE(packet_index_of_bytes(altered, kept.input)) << "altered at " << at;
  }
  IndexedInput longer = kept.input, later = kept.input, other = kept.input;
  ++longer.size;
  ++later.changed_ns;
  other.sampled[0] = other.sampled[0] == '0' ? '1' : '0';
  for (const IndexedInput& input : {longer, later, other}) EXPECT_FALSE(packet_index_of_bytes(bytes, input));
}
