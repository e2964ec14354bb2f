// Children that the program follows: exit codes, a stop, and what they inherit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "host/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tavrik::host {
namespace {

using namespace std::chrono_literals;

std::optional<int> wait_code(ChildWatch& c) {
  for (int i = 0; i < 3000 && !c.exit_code(); ++i) std::this_thread::sleep_for(10ms);  // 30 s at least
  return c.exit_code();
}

TEST(ChildWatch, ExitCodesStopAndSignals) {
  auto done = spawn_watched({"/bin/sh", "-c", "exit 3"}, -1, -1);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(wait_code(**done), 3);
  EXPECT_EQ((*done)->end_signal(), std::nullopt);

  auto stopped_run = spawn_watched({"/bin/sleep", "30"}, -1, -1);
  ASSERT_TRUE(stopped_run) << stopped_run.error();
  ChildWatch& stopped = **stopped_run;
  EXPECT_FALSE(stopped.exit_code());
  stopped.stop(2s, 2s);
  EXPECT_EQ(stopped.exit_code(), 1);
  stopped.stop(2s, 2s);  // a child that has ended keeps its code
  EXPECT_EQ(stopped.exit_code(), 1);
  EXPECT_EQ(stopped.end_signal(), std::nullopt);  // asked to end: no signal from outside

  auto killed = spawn_watched({"/bin/sleep", "30"}, -1, -1);
  ASSERT_TRUE(killed) << killed.error();
  ::kill((*killed)->pid(), SIGTERM);
  EXPECT_EQ(wait_code(**killed), 128 + SIGTERM);
  EXPECT_EQ((*killed)->end_signal(), SIGTERM);

  auto missing = spawn_watched({"no-such-program-on-path"}, -1, -1);  // no PATH lookup, no shell
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// A stop asks first: a child that catches the request gets to finish its
// clean-up; one that ignores it is killed once the grace is over.
TEST(ChildWatch, StopAsksBeforeItKills) {
  TempDir dir;
  const std::string ready = (dir.path() / "ready").string(), done = (dir.path() / "cleaned").string();
  const auto wait_ready = [&] {
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    std::filesystem::remove(ready);
  };
  auto polite = spawn_watched({"/bin/sh", "-c",
                               "trap 'sleep 0.3; echo yes > " + done + "; exit 0' TERM; : > " + ready +
                                   "; while :; do sleep 0.05; done"},
                              -1, -1);
  ASSERT_TRUE(polite) << polite.error();
  wait_ready();
  (*polite)->stop(20s, 2s);
  EXPECT_EQ((*polite)->exit_code(), 1);
  EXPECT_EQ(test::read_file(done), "yes\n");

  auto stubborn =
      spawn_watched({"/bin/sh", "-c", "trap '' TERM; : > " + ready + "; while :; do sleep 0.05; done"}, -1, -1);
  ASSERT_TRUE(stubborn) << stubborn.error();
  wait_ready();
  const auto asked = std::chrono::steady_clock::now();
  (*stubborn)->stop(500ms, 5s);
  EXPECT_EQ((*stubborn)->exit_code(), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 500ms);
}

TEST(ChildWatch, OutputGoesToTheFileAndNothingElseIsInherited) {
  TempDir dir;
  const std::string log = (dir.path() / "log").string();
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(fd, 0);
  auto c = spawn_watched({"/bin/sh", "-c", "echo out; echo err >&2; ls /proc/self/fd | wc -l; read x || echo eof"}, fd,
                         fd);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(wait_code(**c), 0);
  ::close(fd);
  ::close(stray);
  // 0, 1, 2 and the one that ls opens for its listing; standard input is the null device.
  EXPECT_EQ(test::read_file(log), "out\nerr\n4\neof\n");
}

}  // namespace
}  // namespace tavrik::host
