/*
 * Pins down how the text of a link datagram becomes a clock sample, a welcome or nothing, and how
 * the link port is read from the environment. Parsing is lenient about members and strict about
 * the whole: a member of the wrong type falls back to its default or stays absent, while text that
 * is not one complete JSON object with a known "t" gives the empty alternative. The two helpers
 * unwrap the expected alternative so that the cases can compare single members.
 */
#include "link/link_datagram.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "link/link_socket.h"

namespace tavrik {
namespace {

// A datagram of another kind is recorded as a failure with its text, and a default value is
// returned, so std::get does not throw and the remaining checks still run.
ClkDatagram clk_of(std::string_view text) {
  LinkDatagram d = parse_link_datagram(text);
  EXPECT_TRUE(std::holds_alternative<ClkDatagram>(d)) << text;
  return std::holds_alternative<ClkDatagram>(d) ? std::get<ClkDatagram>(d) : ClkDatagram{};
}

WelcomeDatagram welcome_of(std::string_view text) {
  LinkDatagram d = parse_link_datagram(text);
  EXPECT_TRUE(std::holds_alternative<WelcomeDatagram>(d)) << text;
  return std::holds_alternative<WelcomeDatagram>(d) ? std::get<WelcomeDatagram>(d) : WelcomeDatagram{};
}

TEST(LinkDatagram, ClkMembersAndTheirDefaults) {
  ClkDatagram bare = clk_of(R"({"t":"clk"})");
  EXPECT_EQ(bare.pos, 0.0);
  EXPECT_EQ(bare.fps, 30.0);
  EXPECT_FALSE(bare.run);
  EXPECT_FALSE(bare.folder);
  EXPECT_EQ(bare.src, "clock");
  EXPECT_FALSE(bare.ms);
  EXPECT_EQ(bare.age, 0.0);
  EXPECT_FALSE(bare.sv);

  ClkDatagram full =
      clk_of(R"({"t":"clk","pos":-12,"fps":29.97,"run":true,"folder":"","src":"ltc","ms":1500,"age":40,"sv":7})");
  EXPECT_EQ(full.pos, -12.0);
  EXPECT_EQ(full.fps, 29.97);
  EXPECT_TRUE(full.run);
  // An empty folder name is a value of its own, distinct from an absent folder, which null or a
  // number gives below.
  EXPECT_EQ(full.folder, std::string());
  EXPECT_EQ(full.src, "ltc");
  EXPECT_EQ(full.ms, 1500.0);
  // The age arrives in milliseconds and is kept in seconds, 40 becoming 0.04, while ms keeps its
  // unit.
  EXPECT_DOUBLE_EQ(full.age, 0.04);
  EXPECT_EQ(full.sv, 7u);

  // Only a JSON true means running; a 1 or the string "true" does not.
  EXPECT_FALSE(clk_of(R"({"t":"clk","run":1})").run);
  EXPECT_FALSE(clk_of(R"({"t":"clk","run":"true"})").run);
  // A null source counts as missing and takes the default, but an empty string is kept as it is.
  EXPECT_EQ(clk_of(R"({"t":"clk","src":null})").src, "clock");
  EXPECT_EQ(clk_of(R"({"t":"clk","src":""})").src, "");
  EXPECT_FALSE(clk_of(R"({"t":"clk","folder":null})").folder);
  EXPECT_FALSE(clk_of(R"({"t":"clk","folder":3})").folder);
  // A negative or fractional number is dropped, not rounded or wrapped.
  EXPECT_FALSE(clk_of(R"({"t":"clk","sv":-1})").sv);
  EXPECT_FALSE(clk_of(R"({"t":"clk","sv":1.5})").sv);
  EXPECT_EQ(clk_of(R"({"t":"clk","pos":"9"})").pos, 0.0);
  EXPECT_EQ(clk_of(" {\"t\":\"clk\"}\r\n\t ").fps, 30.0);
}

TEST(LinkDatagram, WelcomeMembers) {
  WelcomeDatagram w = welcome_of(R"({"t":"welcome","ver":"2.1","http":8090,"sv":4})");
  EXPECT_EQ(w.ver, "2.1");
  EXPECT_EQ(w.http, 8090);
  EXPECT_EQ(w.sv, 4u);

  WelcomeDatagram bare = welcome_of(R"({"t":"welcome"})");
  EXPECT_EQ(bare.ver, "");
  EXPECT_EQ(bare.http, 0);
  EXPECT_FALSE(bare.sv);

  // The port is cut to 16 bits, so 65537 becomes 1, whereas a negative number gives 0 without
  // wrapping.
  EXPECT_EQ(welcome_of(R"({"t":"welcome","http":65537})").http, 1);
  EXPECT_EQ(welcome_of(R"({"t":"welcome","http":-5})").http, 0);
  EXPECT_EQ(welcome_of(R"({"t":"welcome","http":"8090"})").http, 0);
  EXPECT_EQ(welcome_of(R"({"t":"welcome","ver":7})").ver, "");
}

TEST(LinkDatagram, OtherDatagramsAreNothing) {
  // Besides unknown kinds these are a "t" that is missing, not a string or in the wrong case,
  // values that are no object, text after the object, an unclosed object, empty text and a byte
  // that is not valid UTF-8.
  for (std::string_view text :
       {R"({"t":"bye"})", R"({"t":"hello","app":"Tollix"})", R"({"t":"press"})", R"({"kind":"clk"})",
        R"({"t":1})", R"(["clk"])", R"("clk")", R"({"t":"clk"} x)", R"({"t":"clk"}{})", "{\"t\":\"clk\"", "",
        "{\"t\":\"clk\",\"src\":\"\xff\"}", R"({"t":"CLK"})"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_link_datagram(text))) << text;
  }
}

TEST(LinkPort, ReadsTheVariableOnEveryCall) {
  struct Case {
    const char* value;  // null: unset
    std::uint16_t port;
  };
  // A leading plus is accepted and 0 is taken literally. A trailing space, a sign without digits,
  // a negative or too large number and a non-ASCII byte all give the default, just as an unset or
  // empty variable does.
  for (const Case k : {Case{nullptr, 47404}, Case{"+47500", 47500}, Case{"47500", 47500}, Case{"", 47404},
                       Case{"47500 ", 47404}, Case{"-1", 47404}, Case{"+", 47404}, Case{"70000", 47404},
                       Case{"0", 0}, Case{"\xff", 47404}}) {
    if (k.value)
      setenv("TAVRIK_TC_PORT", k.value, 1);
    else
      unsetenv("TAVRIK_TC_PORT");
    EXPECT_EQ(link_port(), k.port) << (k.value ? k.value : "unset");
  }
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("TAVRIK_TC_PORT");
}

}  // namespace
}  // namespace tavrik
