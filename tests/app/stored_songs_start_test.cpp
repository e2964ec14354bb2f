// The stored songs come back while the page server already answers: a command
// about a song waits until it is in, and the last opened song is there at once.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../bench/support/stored_library.h"
#include "program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tavrik::TempDir;
using tavrik::test::Program;

namespace {

// A song index runs from 0 to 47. The setup stores this many songs, and all_ready() waits for as
// many.
constexpr int kSongs = 48;

// Counts matches that do not overlap, as each search goes on behind the last match. `what` must
// not be empty, or the search would never move on.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class StoredSongsAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.path() / "data";
    // Made in a child, so that this process's engine state never meets the program's.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      tavrik::bench::make_stored_library(data, kSongs, 120.0);
      // Leaves without running destructors or exit handlers, so the clean-up of `dir` and of the
      // test runner stays with the parent.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void start(Program& p) {
    p.start_headless(data);
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  static std::string song(Program& p, int i) {
    return p.post("get_song", R"({"hash":")" + tavrik::bench::song_id(i) + R"("})").body;
  }
  // Polls the whole state until it names enough ready songs, and gives up after 60 seconds, so a
  // stuck reload fails the test instead of hanging it.
  static bool all_ready(Program& p) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (count_of(p.post("get_state", "{}").body, "\"state\":\"ready\"") >= kSongs) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir dir;
  fs::path data;
};

TEST_F(StoredSongsAtStart, SongsAskedForDuringTheReloadAnswerAsAfterIt) {
  Program p;
  start(p);
  std::vector<std::string> early;
  // Nothing waits for the reload between the start and these calls, so they may reach songs that
  // are not in yet.
  for (int i = kSongs - 1; i >= 0; --i) early.push_back(song(p, i));
  ASSERT_TRUE(all_ready(p));
  for (int i = kSongs - 1, k = 0; i >= 0; --i, ++k) {
    // Two "null" answers would also be equal, so the early one is ruled out first.
    ASSERT_NE(early[k], "null") << i;
    EXPECT_EQ(early[k], song(p, i)) << i;
  }
}

TEST_F(StoredSongsAtStart, TheLastOpenedSongIsInAtTheFirstAnswer) {
  // Song 24, from the middle of the library, so neither end of the order explains its being in
  // early.
  const std::string last = tavrik::bench::song_id(kSongs / 2);
  {
    // The block ends the first program before the second one starts on the same data folder.
    Program p;
    start(p);
    ASSERT_TRUE(all_ready(p));
    ASSERT_EQ(p.post("set_settings", R"({"patch":{"lastSong":")" + last + R"("}})").status, 200);
    p.post("quit_app", "{}");
    ASSERT_EQ(p.wait_exit(), 0) << p.err;
  }
  Program p;
  start(p);
  const std::string state = p.post("get_state", "{}").body;
  // Searched under the key "hash", because the bare id also stands in the settings as "lastSong".
  const std::size_t at = state.find("\"hash\":\"" + last + "\"");
  ASSERT_NE(at, std::string::npos) << state.substr(0, 400);
  EXPECT_NE(state.find("\"lastSong\":\"" + last + "\""), std::string::npos);
  ASSERT_TRUE(all_ready(p));
}

}  // namespace
