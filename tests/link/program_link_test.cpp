// The built program and the fake Tollix.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"
#include "link/link_support.h"
#include "support/temp_dir.h"

namespace tavrik::test {
namespace {

TEST(ProgramLink, HellosWhileRunningAndAByeFromTheSameSocketAtExit) {
  TempDir root;
  FakeTollix tollix;
  tollix.answer_hello(true, "2.4.0", 1);
  Program p;
  p.start_headless(root.path() / "data", {{"TAVRIK_TC_PORT", std::to_string(tollix.link_port())}});
  ASSERT_TRUE(p.wait_ui()) << p.err;
  ASSERT_TRUE(tollix.wait_arrivals("hello", 2, 30s));
  EXPECT_EQ(tollix.arrivals("hello")[0].bytes, kHello);
  // Welcomed, the program links, asks for the state and sends its pads.
  ASSERT_TRUE(tollix.wait_requests("/state", 1, 30s));
  ASSERT_TRUE(tollix.wait_requests("/pads", 1, 30s));

  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait_exit(30s), 0);
  ASSERT_TRUE(tollix.wait_arrivals("bye", 1, 30s));
  const auto bye = tollix.arrivals("bye");
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].bytes, R"({"t":"bye"})");
  EXPECT_EQ(bye[0].from_port, tollix.program_port());
}

}  // namespace
}  // namespace tavrik::test
