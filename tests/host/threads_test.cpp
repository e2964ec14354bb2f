/*
 * Checks how threads are started: the scheduling policy a child gets, and what the caller is told
 * when a start is refused. Both tests wait for the thread to end, so its results can be read
 * straight after the call.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "host/threads.h"

namespace {

using namespace tavrik;

// A thread started by a real-time thread must not inherit its policy.
TEST(Threads, ChildOfFifoThreadRunsNormal) {
  std::atomic<int> parent_policy{-1}, child_policy{-1};
  const std::optional<std::string> err = host::run_thread_and_wait("t-parent", host::kDefaultStack, [&] {
    sched_param p{};
    p.sched_priority = 10;
    // Leaving here keeps parent_policy at -1, which turns into a skip below, as a machine may not
    // permit real-time scheduling.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) return;
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &p);
    parent_policy = policy;
    host::run_thread_and_wait("t-child", host::kDefaultStack, [&] {
      int cp = 0;
      sched_param q{};
      pthread_getschedparam(pthread_self(), &cp, &q);
      child_policy = cp;
    });
  });
  ASSERT_EQ(err, std::nullopt) << *err;
  if (parent_policy != SCHED_FIFO) GTEST_SKIP() << "SCHED_FIFO refused on this machine";
  EXPECT_EQ(child_policy, SCHED_OTHER);
}

TEST(Threads, ARefusedStartRunsNothingAndGivesTheErrorText) {
  host::set_start_refusal([](std::string_view name, std::size_t) { return name == "t-refused" ? EAGAIN : 0; });
  std::atomic<bool> ran{false};
  EXPECT_EQ(host::run_thread_and_wait("t-refused", host::kDefaultStack, [&] { ran = true; }),
            std::optional<std::string>(std::strerror(EAGAIN)));
  EXPECT_FALSE(ran);
  EXPECT_EQ(host::run_thread_and_wait("t-other", host::kDefaultStack, [&] { ran = true; }), std::nullopt);
  EXPECT_TRUE(ran);
  // The refusal stays set between calls, so it is cleared here for whatever starts threads next.
  host::set_start_refusal(nullptr);
}

}  // namespace
