/*
 * Checks that a song id depends on the bytes and not on how they are cut: feeding SongIdHash piece
 * by piece, from memory or through read_input_pieces, must end in the id that song_id_of gives for
 * the whole. Known ids of short texts pin the result itself.
 */
#include "model/song_id.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "model/file_io.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

std::string id_of_text(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return song_id_of(bytes);
}

TEST(SongId, KnownValues) {
  EXPECT_EQ(id_of_text(""), "cbf29ce484222325");
  EXPECT_EQ(id_of_text("abc"), "e71fa2190547574b");
  // Leading zeros are kept and the length term changes the id of equal hashes.
  EXPECT_EQ(id_of_text("abc").size(), 16u);
  // The lengths are given because a literal alone would end at its first zero byte, making both
  // views empty.
  EXPECT_NE(id_of_text(std::string_view("\0", 1)), id_of_text(std::string_view("\0\0", 2)));
}

// A file is hashed from the pieces in which it is read, never held whole.
TEST(SongId, PiecesGiveTheIdOfTheWhole) {
  // More than three times the 1 MiB allowed per piece below, so the file has to arrive in at least
  // four.
  std::vector<std::uint8_t> bytes(3'500'000);
  std::mt19937 rng(19);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::string whole = song_id_of(bytes);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, bytes.size()}) {
    SongIdHash h;
    // The size is no multiple of 65536, so that round ends with a piece of 26592 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      h.add(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    EXPECT_EQ(h.id(), whole) << piece;
  }

  TempDir dir;
  dir.write("track.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::string path = (dir.path() / "track.wav").string();
  SongIdHash h;
  std::size_t largest = 0;
  auto take = [&](std::span<const std::uint8_t> p) {
    largest = std::max(largest, p.size());
    h.add(p);
  };
  EXPECT_EQ(read_input_pieces(path, kMaxInputFile, take), std::nullopt);
  // Compared before the reads below, which are given the same hash through take.
  EXPECT_EQ(h.id(), whole);
  EXPECT_LE(largest, std::size_t{1} << 20);
  EXPECT_EQ(read_input_pieces(path, 1000, take),
            std::optional<std::string>("file too large: 3500000 bytes, at most 1000 are read"));
  EXPECT_EQ(read_input_pieces((dir.path() / "none").string(), kMaxInputFile, take),
            std::optional<std::string>("No such file or directory"));
}

}  // namespace
}  // namespace tavrik
