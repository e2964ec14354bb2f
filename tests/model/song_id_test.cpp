#include "model/song_id.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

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
  EXPECT_NE(id_of_text(std::string_view("\0", 1)), id_of_text(std::string_view("\0\0", 2)));
}

}  // namespace
}  // namespace tavrik
