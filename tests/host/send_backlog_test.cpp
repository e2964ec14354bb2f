// When a page counts as having stopped reading: decided from the counts and
// times given, with no clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/send_backlog.h"

namespace tavrik::host {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::int64_t kStalled = SendBacklog::kStalledMs;

// One thing that happens to the backlog at `at_ms`.
struct Step {
  enum Kind { Acked, Admit } kind;
  std::int64_t at_ms;
  std::uint64_t bytes = 0;  // acknowledged in all (Acked) or to queue (Admit)
  bool admitted = true;     // what Admit should give
};

Step acked(std::int64_t at_ms, std::uint64_t bytes) { return {Step::Acked, at_ms, bytes}; }
Step admit(std::int64_t at_ms, std::uint64_t bytes, bool admitted = true) {
  return {Step::Admit, at_ms, bytes, admitted};
}

// Six answers of 8 MiB asked at once: the fifth has 24 MiB waiting before it.
std::vector<Step> six_answers(std::int64_t at_ms) {
  std::vector<Step> s;
  for (int i = 0; i < 6; ++i) s.push_back(admit(at_ms, 8 * MiB));
  return s;
}

// `count` small answers asked at once.
std::vector<Step> small_answers(std::int64_t at_ms, std::size_t count) {
  return std::vector<Step>(count, admit(at_ms, 100));
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SendBacklog, APageIsRefusedOnlyWhenFarBehindAndStill) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"far behind, but given time", six_answers(0) + std::vector{admit(kStalled - 1, 100)}},
      {"far behind and still for the whole time", six_answers(0) + std::vector{admit(kStalled, 100, false)}},
      {"reading slowly but steadily",
       six_answers(0) + std::vector{acked(10'000, 1 * MiB), acked(20'000, 2 * MiB), admit(20'000 + kStalled - 1, 100),
                                    acked(40'000, 3 * MiB), admit(40'000 + kStalled - 1, 100),
                                    admit(40'000 + kStalled, 100, false)}},
      {"the same count again is no progress",
       six_answers(0) + std::vector{acked(5'000, 1 * MiB), acked(10'000, 1 * MiB), admit(5'000 + kStalled, 100, false)}},
      {"never refused within the limit, however long still",
       std::vector{admit(0, 8 * MiB), admit(0, 8 * MiB), admit(0, 8 * MiB), admit(3'600'000, 100)}},
      {"many small answers behind and still",
       small_answers(0, SendBacklog::kLimitMessages + 2) + std::vector{admit(kStalled, 100, false)}},
      {"as many small answers as the limit, however long still",
       small_answers(0, SendBacklog::kLimitMessages + 1) + std::vector{admit(3'600'000, 100)}},
      {"what it took no longer counts against it",
       six_answers(0) + std::vector{acked(1'000, 24 * MiB), admit(1'000 + kStalled * 10, 100)}},
  };
  for (const Case& c : cases) {
    SendBacklog b(1000, 0);  // counting starts at 1000 acknowledged bytes
    std::size_t i = 0;
    for (const Step& s : c.steps) {
      ++i;
      switch (s.kind) {
        case Step::Acked: b.acknowledged(1000 + s.bytes, s.at_ms); break;
        case Step::Admit: EXPECT_EQ(b.admit(s.bytes, s.at_ms), s.admitted) << c.what << ", step " << i; break;
      }
    }
  }
}

TEST(SendBacklog, UnknownCountsAreTakenAsAllReceived) {
  SendBacklog b(0, 0);
  for (int i = 0; i < 6; ++i) {
    b.acknowledged(std::nullopt, 0);
    EXPECT_TRUE(b.admit(8 * MiB, 0));
  }
  b.acknowledged(std::nullopt, kStalled * 10);
  EXPECT_FALSE(b.over_limit());
  EXPECT_TRUE(b.admit(8 * MiB, kStalled * 10));
}

TEST(SendBacklog, StoppedOnlyWhileOverTheLimit) {
  SendBacklog b(0, 0);
  for (const Step& s : six_answers(0)) b.admit(s.bytes, s.at_ms);
  EXPECT_TRUE(b.over_limit());
  EXPECT_FALSE(b.stopped(kStalled - 1));
  EXPECT_TRUE(b.stopped(kStalled));
  b.acknowledged(40 * MiB, kStalled);  // all but the last answer taken
  EXPECT_FALSE(b.over_limit());
  EXPECT_FALSE(b.stopped(kStalled * 10));
}

}  // namespace
}  // namespace tavrik::host
