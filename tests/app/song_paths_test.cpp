// Songs follow their bytes between paths: a file copied over with another
// listed song's audio leaves its song listed and waiting for its own audio,
// swapped files and files that go round take their songs along, also over a
// start after a kill between the writes of a swap, and a song renamed on disk
// and opened under its new name moves there. Running and after a start.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>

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
    begin();
  }
  // The program running with alpha and beta opened, each with its own pad.
  void begin() {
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

  // Renames `from` to `to`, as a file manager does.
  static void move(const fs::path& from, const fs::path& to) { fs::rename(from, to); }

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

// Three files go round: alpha to a free name, gamma to alpha, beta to gamma,
// the free name to beta. Each song follows its bytes, keeps its pad and its
// MIDI key, whether the program looks at once, between the steps, or was not
// running; and so after a start.
TEST_F(SongPaths, FilesGoingRoundTakeTheirSongsAlong) {
  const fs::path gamma = dir.path() / "music" / "gamma.wav", spare = dir.path() / "music" / "t.wav";
  const std::string gamma_bytes = track(90, 8), c = id_of(gamma_bytes);
  struct Case {
    const char* name;
    bool running;
    std::chrono::seconds between;  // the watch looks every 2 s, and moves once two looks agree
  };
  const Case cases[] = {{"at-once", true, std::chrono::seconds(0)},
                        {"looked-at-between-steps", true, std::chrono::seconds(6)},
                        {"while-not-running", false, std::chrono::seconds(0)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    p->kill_now();
    data = dir.path() / (std::string("data-") + k.name);
    begin();
    write_file(gamma, gamma_bytes);
    open(gamma);
    name_pad(*ready(c).get("doc"), c, "pad of gamma");
    const std::string key_a = first_key(ready(a)), key_b = first_key(ready(b)), key_c = first_key(ready(c));
    if (!k.running) p->kill_now();
    move(alpha, spare);
    std::this_thread::sleep_for(k.between);
    move(gamma, alpha);
    std::this_thread::sleep_for(k.between);
    move(beta, gamma);
    std::this_thread::sleep_for(k.between);
    move(spare, beta);
    if (!k.running) start();
    for (bool started_again : {false, true}) {
      SCOPED_TRACE(started_again ? "after a start" : "as found");
      if (started_again) restart();
      expect_at(a, beta, "pad of alpha");
      expect_at(b, gamma, "pad of beta");
      expect_at(c, alpha, "pad of gamma");
      EXPECT_EQ(first_key(song(a)), key_a);
      EXPECT_EQ(first_key(song(b)), key_b);
      EXPECT_EQ(first_key(song(c)), key_c);
      EXPECT_EQ(songs_in_library(), 3u);
    }
  }
}

// Files swapped while the program is not running, and the start that moves
// both songs killed before each of its writes: the next start finds each song
// at its bytes with its own pad, none waiting.
TEST_F(SongPaths, ASwapKilledAtAnyStepEndsWithBothSongsAtTheirBytes) {
  const fs::path spare = dir.path() / "music" / "t.wav";
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE("killed at rename #" + std::to_string(nth));
    p->kill_now();
    data = dir.path() / ("data-" + std::to_string(nth));
    begin();
    p->kill_now();
    move(alpha, spare);
    move(beta, alpha);
    move(spare, beta);

    p.emplace();
    p->launcher = killed_at_call("rename,renameat,renameat2", nth);
    p->start_headless(data);
    // Killed at that step, or done with the moves first.
    if (p->wait_ui() && !p->wait_exit(std::chrono::seconds(5))) {
      call("quit_app", "null");
      p->wait_exit(std::chrono::seconds(30));
    }

    start();
    expect_at(a, beta, "pad of alpha");
    expect_at(b, alpha, "pad of beta");
    EXPECT_EQ(songs_in_library(), 2u);
  }
}

// A file of `mb` MiB of `fill` bytes, which holds no audio: reading it is
// all it costs. Its song id.
std::string long_file(const fs::path& path, std::size_t mb, char fill) {
  const std::string piece(std::size_t{1} << 20, fill);
  std::ofstream out(path, std::ios::binary);
  tavrik::SongIdHash hash;
  for (std::size_t i = 0; i < mb; ++i) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    hash.add(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  }
  return hash.id();
}

// The page asks on while songs are removed over and over and two long files
// are swapped, which takes their songs seconds to read: a removal that waits
// for a move holds up no other call. The bound is hundreds of times what an
// answer takes on a busy machine, and below what reading the two files took
// while a removal held up the page.
TEST_F(SongPaths, RemovingSongsWhileLongFilesSwapLeavesThePageAnswering) {
  const fs::path one = dir.path() / "music" / "one.bin", two = dir.path() / "music" / "two.bin";
  const fs::path spare = dir.path() / "music" / "t.bin";
  const std::string one_id = long_file(one, 768, 'x'), two_id = long_file(two, 768, 'y');
  open(one);
  open(two);
  std::atomic<bool> stop{false};
  std::thread remover([&] {
    while (!stop) {
      EXPECT_EQ(tavrik::json::to_text(call("remove_song", R"({"hash":")" + b + R"("})")), R"({"ok":true})");
      EXPECT_EQ(tavrik::json::to_text(call("remove_song", R"({"hash":")" + b + R"("})")), R"({"error":"missing","ok":false})");
      open(beta);
    }
  });
  constexpr auto kBound = std::chrono::seconds(1);
  auto longest = std::chrono::steady_clock::duration::zero();
  fs::path one_at = one, two_at = two;
  for (int swap = 1; swap <= 3; ++swap) {
    move(one, spare);
    move(two, one);
    move(spare, two);
    std::swap(one_at, two_at);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool followed = false;
    while (!followed && std::chrono::steady_clock::now() < end) {
      const auto t0 = std::chrono::steady_clock::now();
      call("get_state", "null");
      longest = std::max(longest, std::chrono::steady_clock::now() - t0);
      const Value x = song(one_id), y = song(two_id);
      followed = !x.is_null() && !y.is_null() && path_of(x) == one_at.string() && path_of(y) == two_at.string();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(followed) << "swap " << swap << "\n" << p->err;
  }
  stop = true;
  remover.join();
  EXPECT_LT(longest, kBound) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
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
