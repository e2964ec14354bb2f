#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/threads.h"

namespace {

using namespace tavrik;

// A thread started by a real-time thread must not inherit its policy.
TEST(Threads, ChildOfFifoThreadRunsNormal) {
  std::atomic<int> parent_policy{-1}, child_policy{-1};
  std::string err;
  ASSERT_TRUE(host::run_thread_and_wait("t-parent", host::kDefaultStack, [&] {
    sched_param p{};
    p.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) return;
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &p);
    parent_policy = policy;
    std::string cerr;
    host::run_thread_and_wait("t-child", host::kDefaultStack, [&] {
      int cp = 0;
      sched_param q{};
      pthread_getschedparam(pthread_self(), &cp, &q);
      child_policy = cp;
    }, &cerr);
  }, &err)) << err;
  if (parent_policy != SCHED_FIFO) GTEST_SKIP() << "SCHED_FIFO refused on this machine";
  EXPECT_EQ(child_policy, SCHED_OTHER);
}

TEST(Threads, ARefusedStartRunsNothingAndGivesTheErrorText) {
  host::set_start_refusal([](std::string_view name, std::size_t) { return name == "t-refused" ? EAGAIN : 0; });
  std::atomic<bool> ran{false};
  std::string err;
  EXPECT_FALSE(host::run_thread_and_wait("t-refused", host::kDefaultStack, [&] { ran = true; }, &err));
  EXPECT_EQ(err, std::strerror(EAGAIN));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(host::run_thread_and_wait("t-other", host::kDefaultStack, [&] { ran = true; }, &err));
  EXPECT_TRUE(ran);
  host::set_start_refusal(nullptr);
}

}  // namespace
