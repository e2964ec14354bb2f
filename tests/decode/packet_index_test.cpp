#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "decode/fixtures.h"
#include "decode/packet_index.h"
#include "decode/part.h"

using namespace tavrik::decode;

namespace {

std::shared_ptr<const PacketIndex> one_packet() {
  auto index = std::make_shared<PacketIndex>();
  index->packets.push_back({0, 0});
  return index;
}

}  // namespace

// The pieces of a first part are asked together: one read of the file serves them all.
TEST(PacketIndexes, AsksOfOneFileWhileItIsReadShareTheRead) {
  const PacketIndexKey key{"together.mp3", {1, 1, ""}};
  std::atomic<int> reads{0};
  auto read = [&] {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the others ask meanwhile
    return one_packet();
  };
  std::vector<std::future<std::shared_ptr<const PacketIndex>>> asks;
  for (int i = 0; i < 4; ++i) asks.push_back(std::async(std::launch::async, [&] { return packet_index(key, read); }));
  std::vector<std::shared_ptr<const PacketIndex>> got;
  for (auto& a : asks) got.push_back(a.get());
  EXPECT_EQ(reads.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got.front());
  ASSERT_NE(got.front(), nullptr);
}

TEST(PacketIndexes, AFailedReadIsNotKeptAndAnotherFileNeverWaitsBehindARead) {
  const PacketIndexKey failing{"failing.mp3", {1, 1, ""}}, other{"other.mp3", {1, 1, ""}};
  int reads = 0;
  auto fail = [&] {
    ++reads;
    return std::shared_ptr<const PacketIndex>();
  };
  EXPECT_EQ(packet_index(failing, fail), nullptr);
  EXPECT_EQ(packet_index(failing, fail), nullptr);
  EXPECT_EQ(reads, 2);
  // A read that lasts until another file's index is in.
  std::promise<void> other_in;
  auto slow = std::async(std::launch::async, [&] {
    return packet_index({"slow.mp3", {1, 1, ""}}, [&] {
      other_in.get_future().wait_for(std::chrono::seconds(30));
      return one_packet();
    });
  });
  EXPECT_NE(packet_index(other, one_packet), nullptr);
  other_in.set_value();
  EXPECT_NE(slow.get(), nullptr);
}

// Once a song is prepared, its first part far into the file reads only its stretch.
TEST(PacketIndexes, APreparedSongsFirstPartReadsOnlyItsStretch) {
  fixtures::TempDir dir;
  const std::string path = (dir.path() / "prepared.mp3").string();
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=c=pink:a=0.3:r=44100:d=240"
                          " -ac 2 -c:a libmp3lame -b:a 192k '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto size = std::filesystem::file_size(path);
  prepare_song_parts(nullptr, path, "prepared.mp3", "");
  const std::uint64_t before = fixtures::bytes_read();
  auto part = decode_song_mono_part(nullptr, path, "prepared.mp3", "", 230.0, 2.0);
  const std::uint64_t read = fixtures::bytes_read() - before;
  ASSERT_TRUE(part) << part.error();
  EXPECT_FALSE(part->from_start);
  EXPECT_LT(read, size / 4) << "of " << size;  // an index read at the ask reads the file whole
}
