#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "commands/parts_ahead.h"

using namespace tavrik;

namespace {

// The songs read, in order; a read of a song named in `held` waits until let go.
struct Reads {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> done;
  std::string held;
  bool let_go = false;

  std::function<void()> job(const std::string& song) {
    return [this, song] {
      std::unique_lock l(m);
      cv.wait(l, [&] { return song != held || let_go; });
      done.push_back(song);
      cv.notify_all();
    };
  }
  // Waits until `song` was read `times` times in all.
  bool wait_for(const std::string& song, std::size_t times) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(30),
                       [&] { return static_cast<std::size_t>(std::count(done.begin(), done.end(), song)) >= times; });
  }
  std::vector<std::string> list() {
    std::lock_guard l(m);
    return done;
  }
  void release() {
    std::lock_guard l(m);
    let_go = true;
    cv.notify_all();
  }
};

// A task of the pool may still be leaving a read's loop when its last song
// is seen read: what it uses lives as long as the test program, as the
// program's own reads ahead do.
commands::ReadsAhead& new_reads_ahead() {
  static std::list<commands::ReadsAhead> kept;
  return kept.emplace_back();
}

// Each case ends with a read of "end", which runs after any read asked before
// it: the list then holds every read the case set going.
TEST(ReadsAhead, TheSongReadLastIsNotReadAgain) {
  struct Ask {
    std::string song;
    bool reads;
  };
  struct Case {
    const char* label;
    std::vector<Ask> asks;
  };
  for (const Case& c : {Case{"one song shown again", {{"a", true}, {"a", false}, {"a", false}}},
                        Case{"another song between", {{"a", true}, {"b", true}, {"a", true}}},
                        Case{"back and forth", {{"a", true}, {"a", false}, {"b", true}, {"b", false}, {"a", true}}}}) {
    Reads reads;
    commands::ReadsAhead& ahead = new_reads_ahead();
    std::vector<std::string> want;
    for (const Ask& a : c.asks) {
      ahead.ask(a.song, reads.job(a.song));
      if (!a.reads) continue;
      want.push_back(a.song);
      // One at a time, so that no ask finds a read under way.
      ASSERT_TRUE(reads.wait_for(a.song, static_cast<std::size_t>(std::count(want.begin(), want.end(), a.song))))
          << c.label;
    }
    ahead.ask("end", reads.job("end"));
    ASSERT_TRUE(reads.wait_for("end", 1)) << c.label;
    want.push_back("end");
    EXPECT_EQ(reads.list(), want) << c.label;
  }
}

TEST(ReadsAhead, OnlyTheSongShownLastWaits) {
  struct Case {
    const char* label;
    std::vector<std::string> while_held;  // asked while "a" is read
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"the song under way shown again", {"a", "a"}, {"a", "end"}},
                        Case{"the last of several waits", {"b", "c"}, {"a", "c", "end"}},
                        Case{"back to the song under way", {"b", "a"}, {"a", "end"}}}) {
    Reads reads;
    reads.held = "a";
    commands::ReadsAhead& ahead = new_reads_ahead();
    ahead.ask("a", reads.job("a"));
    for (const std::string& s : c.while_held) ahead.ask(s, reads.job(s));
    reads.release();
    ASSERT_TRUE(reads.wait_for("a", 1)) << c.label;
    // The waiting read, if any, is queued before "end" can be.
    const std::string& last = c.want[c.want.size() - 2];
    ASSERT_TRUE(reads.wait_for(last, 1)) << c.label;
    ahead.ask("end", reads.job("end"));
    ASSERT_TRUE(reads.wait_for("end", 1)) << c.label;
    EXPECT_EQ(reads.list(), c.want) << c.label;
  }
}

}  // namespace
