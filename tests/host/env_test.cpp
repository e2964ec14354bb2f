/*
 * Checks how text from outside is taken: port numbers, paths that may not be UTF-8, a secret, and
 * the lock port and data directory set through the environment. The hello message is compared as
 * exact text. The environment belongs to the whole process, so each test that sets a variable
 * unsets it before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/env.h"
#include "host/server.h"
#include "startup/instance_guard.h"

namespace {

using namespace tavrik;

TEST(Env, PortTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus and leading zeros are accepted, so "047410" gives 47410. A space, a second
  // sign, an exponent or a value past 65535 gives no port.
  const Case cases[] = {{"47410", 47410}, {"+47410", 47410}, {"047410", 47410}, {"0", 0},
                        {"65535", 65535}, {"65536", {}},     {" 47410", {}},    {"47410 ", {}},
                        {"-1", {}},       {"+", {}},         {"", {}},          {"4e4", {}},
                        {"++1", {}},      {"1_0", {}}};
  for (const auto& c : cases) EXPECT_EQ(host::parse_port(c.text), c.port) << c.text;
}

TEST(Env, LockPortFallsBackTo47409) {
  setenv("TAVRIK_LOCK_PORT", "+47410", 1);
  EXPECT_EQ(startup::lock_port(), 47410);
  setenv("TAVRIK_LOCK_PORT", "\xff", 1);
  EXPECT_EQ(startup::lock_port(), 47409);
  setenv("TAVRIK_LOCK_PORT", "70000", 1);
  EXPECT_EQ(startup::lock_port(), 47409);
  unsetenv("TAVRIK_LOCK_PORT");
  EXPECT_EQ(startup::lock_port(), 47409);
}

TEST(Env, LossyUtf8) {
  EXPECT_EQ(host::lossy_utf8("/home/an/Nhạc"), "/home/an/Nhạc");
  // The literal is split so that the b is not read as a further hex digit of the escape.
  EXPECT_EQ(host::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(host::lossy_utf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(host::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
}

TEST(Server, SameSecret) {
  EXPECT_TRUE(host::server::same_secret("abc", "abc"));
  EXPECT_FALSE(host::server::same_secret("abc", "abd"));
  EXPECT_FALSE(host::server::same_secret("abc", "abcd"));
  EXPECT_FALSE(host::server::same_secret("", "a"));
}

}  // namespace

#include "startup/data_paths.h"
#include "startup/setup.h"

namespace {

TEST(Setup, HelloTextAndDataDirectoryRule) {
  EXPECT_EQ(tavrik::startup::hello_text(), R"({"app":"Tavrik","t":"hello","ver":"1.6.1"})");
  setenv("TAVRIK_DATA_DIR", "/srv/tavrik data", 1);
  EXPECT_EQ(tavrik::resolve_data_dir(), "/srv/tavrik data");
  // Set but empty is not the same as unset: the empty path is taken as it is.
  setenv("TAVRIK_DATA_DIR", "", 1);
  EXPECT_EQ(tavrik::resolve_data_dir(), "");  // the working directory
  // Not UTF-8: the per-user data folder.
  setenv("TAVRIK_DATA_DIR", "/x\xff", 1);
  setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  EXPECT_EQ(tavrik::resolve_data_dir(), "/home/u/.data/com.teamvyx.tavrik");
  unsetenv("XDG_DATA_HOME");
  unsetenv("TAVRIK_DATA_DIR");
}

}  // namespace
