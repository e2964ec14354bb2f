// Songs follow their bytes between paths: a file copied over with another
// listed song's audio leaves its song listed and waiting for its own audio,
// swapped files swap their songs, and a song renamed on disk and opened under
// its new name moves there. Running and after a start.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "song_files.h"

namespace fs = std::filesystem;
using tavrik::json::Value;
using namespace tavrik::test;

namespace {

class SongPaths : public SongFiles {
 protected:
  void SetUp() override {
    SongFiles::SetUp();
    alpha = dir.path() / "music" / "alpha.wav";
    beta = dir.path() / "music" / "beta.wav";
    write_file(alpha, alpha_bytes);
    write_file(beta, beta_bytes);
    start();
    open(alpha);
    open(beta);
    name_pad(*ready(a).get("doc"), a, "pad of alpha");
    name_pad(*ready(b).get("doc"), b, "pad of beta");
  }
  // Song `id` once it is ready at `path`, with its own pad.
  void expect_at(const std::string& id, const fs::path& path, const std::string& pad) {
    Value s = wait_song(id, [&](const Value& v) { return !v.is_null() && path_of(v) == path.string() && state_of(v) == "ready"; },
                        "ready at " + path.string());
    if (s.is_null()) return;
    EXPECT_EQ(pad_name(s), pad);
  }
  // Song `id`, listed while its file holds another song's audio.
  void expect_waiting(const std::string& id, const std::string& pad) {
    Value s = wait_song(id, [](const Value& v) { return state_of(v) == "error"; }, "the wait for its own audio");
    if (s.is_null()) return;
    EXPECT_EQ(error_of(s), "its audio file holds another song's audio now (\u201cbeta.wav\u201d)");
    EXPECT_EQ(pad_name(s), pad);
  }
  void restart() {
    p->kill_now();
    start();
  }

  const std::string alpha_bytes = track(120, 6), beta_bytes = track(100, 7);
  const std::string a = id_of(alpha_bytes), b = id_of(beta_bytes);
  fs::path alpha, beta;
};

TEST_F(SongPaths, ASongCopiedOverByAnotherListedSongStaysListedUntilItsBytesComeBack) {
  fs::copy_file(beta, alpha, fs::copy_options::overwrite_existing);
  expect_waiting(a, "pad of alpha");
  expect_at(b, beta, "pad of beta");
  EXPECT_EQ(songs_in_library(), 2u);
  restart();
  expect_waiting(a, "pad of alpha");
  EXPECT_EQ(songs_in_library(), 2u);

  write_file(alpha, alpha_bytes);
  expect_at(a, alpha, "pad of alpha");
  expect_at(b, beta, "pad of beta");
  restart();
  expect_at(a, alpha, "pad of alpha");
}

TEST_F(SongPaths, SwappedFilesSwapTheirSongs) {
  const fs::path t = dir.path() / "music" / "t.wav";
  fs::rename(alpha, t);
  fs::rename(beta, alpha);
  fs::rename(t, beta);
  expect_at(a, beta, "pad of alpha");
  expect_at(b, alpha, "pad of beta");
  EXPECT_EQ(songs_in_library(), 2u);
  restart();
  expect_at(a, beta, "pad of alpha");
  expect_at(b, alpha, "pad of beta");
}

TEST_F(SongPaths, ASongRenamedOnDiskMovesWhenOpenedUnderItsNewName) {
  const fs::path renamed = dir.path() / "music" / "alpha (live).wav";
  fs::rename(alpha, renamed);
  const Value opened = open(renamed);
  EXPECT_EQ(opened.as_array()[0].get("hash")->as_string(), a);
  expect_at(a, renamed, "pad of alpha");
  restart();
  expect_at(a, renamed, "pad of alpha");
  EXPECT_EQ(songs_in_library(), 2u);
}

// A song whose own file still holds it keeps its path when a copy is opened.
TEST_F(SongPaths, ACopyOpenedElsewhereLeavesTheSongWhereItIs) {
  const fs::path copy = dir.path() / "music" / "alpha copy.wav";
  fs::copy_file(alpha, copy);
  EXPECT_EQ(open(copy).as_array()[0].get("hash")->as_string(), a);
  expect_at(a, alpha, "pad of alpha");
}

}  // namespace
