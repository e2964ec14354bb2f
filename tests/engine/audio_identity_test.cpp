// A song's id from its file: the hash of the bytes read in pieces, the same
// id that stored songs were filed under, for files above 2 GiB too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/audio_change.h"
#include "model/file_io.h"
#include "model/song_id.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(AudioIdentity, TheIdOfAFileIsUnchanged) {
  TempDir dir;
  // Three pieces of the reader and 17 bytes more; the id was worked out apart
  // from this code, from its definition (FNV-1a, then the length rotated by 17).
  const std::vector<std::uint8_t> bytes = pattern(3'000'017);
  write_file(dir.path() / "song.wav", bytes);
  const auto got = identify_audio((dir.path() / "song.wav").string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id, "3d5dba2ee51e59ab");
  EXPECT_EQ(song_id_of(bytes), "3d5dba2ee51e59ab");
  EXPECT_EQ(got->sig, audio_signature((dir.path() / "song.wav").string()));
}

// On main a file above 2 GiB was refused by its size. A sparse file: a few KB on disk.
TEST(AudioIdentity, FilesAboveTwoGiBAreIdentified) {
  TempDir dir;
  const std::vector<std::uint8_t> head = pattern(4099);
  const std::uint64_t size = (std::uint64_t{2} << 30) + head.size();
  const std::filesystem::path path = dir.path() / "long.w64";
  write_file(path, head);
  std::filesystem::resize_file(path, size);
  SongIdHash expected;
  expected.add(head);
  const std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
  for (std::uint64_t at = head.size(); at < size; at += zeros.size())
    expected.add(std::span(zeros).first(static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at))));
  const auto got = identify_audio(path.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id, expected.id());

  std::filesystem::resize_file(path, kMaxAudioFile + 1);
  const auto refused = identify_audio(path.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file too large: 8589934593 bytes, at most 8589934592 are read");
}

}  // namespace
}  // namespace tavrik
