/*
 * Checks OSC output from the bytes of one message up to the threads that send a release after a
 * hold. encode_osc is first compared with bytes put together here by hand and read back with
 * liblo; the later tests then use it to build the datagrams they expect, so a fault in the
 * encoding shows in the OscEncode tests too. Sending is checked over loopback, against a UDP sink
 * and against liblo's oscdump as an independent reader.
 */
#include <gtest/gtest.h>
#include <lo/lo_lowlevel.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fire/osc_out.h"
#include "fire/output.h"
#include "json/json.h"
#include "peers.h"

namespace tavrik {
namespace {

// The OSC padding rule: a string and its terminator rounded up to 4 bytes.
std::string padded(std::string s) {
  // The terminator goes in before the rounding, so "abc" takes 4 bytes, "hello" takes 8, and a
  // text of exactly 4 characters takes 8 as well.
  s.push_back('\0');
  while (s.size() % 4) s.push_back('\0');
  return s;
}

// Most significant byte first, whatever the byte order of the machine. The braces make a string of
// exactly four characters, so zero bytes are kept.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The bits of the float are copied, not its value converted: 1.5f is 0x3FC00000 and gives 3F C0 00
// 00.
std::string f32(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return be32(u);
}

OscArg arg(std::string type, json::Value v) { return OscArg{std::move(type), std::move(v)}; }

// A value that does not fit its type text still gives an argument: text or null as a float is 0,
// an int is cut toward zero and held to the 32-bit range, NaN is 0. Type texts are case-sensitive,
// and an unknown one such as "Float" sends the value's text as a string.
TEST(OscEncode, ArgumentsByTypeText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    OscArg a;
    std::string tag;
    std::string data;
  } cases[] = {
      {arg("float", 1.5), "f", f32(1.5f)},
      {arg("float", json::Value(std::uint64_t{3})), "f", f32(3.0f)},
      {arg("float", "1.5"), "f", f32(0.0f)},
      {arg("float", json::Value()), "f", f32(0.0f)},
      {arg("int", 3.9), "i", be32(3)},
      {arg("int", -3.9), "i", be32(static_cast<std::uint32_t>(-3))},
      {arg("int", 1e12), "i", be32(0x7fffffff)},
      {arg("int", -1e12), "i", be32(0x80000000u)},
      {arg("int", nan), "i", be32(0)},
      {arg("int", true), "i", be32(1)},
      {arg("int", false), "i", be32(0)},
      {arg("int", "7"), "i", be32(0)},
      {arg("bool", true), "T", ""},
      {arg("bool", false), "F", ""},
      {arg("bool", 2), "T", ""},
      {arg("bool", 0.0), "F", ""},
      {arg("bool", "yes"), "F", ""},
      {arg("string", "hello"), "s", padded("hello")},
      {arg("string", "abc"), "s", padded("abc")},
      {arg("Float", 1.5), "s", padded("1.5")},
      {arg("string", true), "s", padded("true")},
      {arg("other", json::Value()), "s", padded("null")},
      {arg("string", json::Value(json::Array{1, 2})), "s", padded("[1,2]")},
  };
  for (const Case& c : cases) {
    // Address, then the tags after a comma, then the data, with both texts padded on their own. T
    // and F carry their value in the tag, so nothing follows them.
    std::string want = padded("/composition/x") + padded("," + c.tag) + c.data;
    EXPECT_EQ(encode_osc("/composition/x", {c.a}), want) << c.a.type << " " << json::to_text(c.a.value);
  }
}

TEST(OscEncode, SeveralArgumentsReadBackWithLiblo) {
  std::string bytes = encode_osc("/a/b", {arg("int", 42), arg("float", 0.25), arg("string", "x"), arg("bool", true)});
  int result = 0;
  lo_message m = lo_message_deserialise(bytes.data(), bytes.size(), &result);
  ASSERT_NE(m, nullptr) << result;
  EXPECT_STREQ(lo_message_get_types(m), "ifsT");
  // The argument pointers belong to the message and are good only until lo_message_free.
  lo_arg** argv = lo_message_get_argv(m);
  EXPECT_EQ(argv[0]->i, 42);
  EXPECT_EQ(argv[1]->f, 0.25f);
  EXPECT_STREQ(&argv[2]->s, "x");
  lo_message_free(m);
  // Without arguments the tag string is still there, as a lone comma padded to 4 bytes.
  EXPECT_EQ(encode_osc("/a", {}), padded("/a") + padded(","));
}

// Spaces around a host are dropped, case does not matter for localhost, an empty host still gives
// an IPv4 address, and port 0 gives none.
TEST(OscResolve, LiteralsAndLocalHost) {
  struct Case {
    const char* host;
    std::uint16_t port;
    bool found;
    int family;
  } cases[] = {
      {"127.0.0.1", 7000, true, AF_INET},  {"  10.1.2.3 ", 7000, true, AF_INET}, {"", 7000, true, AF_INET},
      {"LocalHost", 7000, true, AF_INET},  {"::1", 7000, true, AF_INET6},       {"127.0.0.1", 0, false, 0},
  };
  for (const Case& c : cases) {
    auto a = resolve_target_addr(c.host, c.port);
    ASSERT_EQ(a.has_value(), c.found) << c.host;
    if (!a) continue;
    EXPECT_EQ(a->storage.ss_family, c.family) << c.host;
    // Reading the port as IPv4 works for ::1 too, since sockaddr_in and sockaddr_in6 keep it at
    // the same place.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&a->storage)->sin_port), c.port);
  }
  auto a = resolve_target_addr("  localhost", 9);
  ASSERT_TRUE(a);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(&a->storage)->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(OscResolve, NamesResolveInTheBackground) {
  // The first call only starts the lookup; the name is served from the cache later.
  // The computer's own name, when the system resolves it to 127.0.0.1.
  char name[256] = {};
  // The last byte stays zero, because a name that is cut short may come back without a terminator.
  gethostname(name, sizeof name - 1);
  addrinfo hints{};
  // Only IPv4 results are asked for, which the cast to sockaddr_in below depends on.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) GTEST_SKIP() << "the computer's name does not resolve";
  bool loopback = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  // Freed after the address has been read and before the skip, so that both ways out release the
  // list.
  freeaddrinfo(list);
  if (!loopback) GTEST_SKIP() << "the computer's name is not 127.0.0.1";
  test::UdpSink sink;
  OscMessage m{name, "/n", {arg("int", 1)}, sink.port()};
  bool sent = false;
  // send_osc gives false until the lookup is done. The loop ends at the first true, so one
  // datagram goes out, and it gives up after about 2 s.
  for (int i = 0; i < 200 && !sent; ++i) {
    sent = send_osc(m);
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sent);
  auto d = sink.recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, encode_osc("/n", {arg("int", 1)}));
  EXPECT_FALSE(send_osc(OscMessage{"no-such-host.invalid", "/n", {}, sink.port()}));
}

TEST(OscSend, DatagramsReachASink) {
  test::UdpSink sink;
  ASSERT_TRUE(send_osc(OscMessage{"127.0.0.1", "/x", {arg("float", 0.5)}, sink.port()}));
  auto d = sink.recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, encode_osc("/x", {arg("float", 0.5)}));
}

TEST(OscSend, OscdumpReceivesWhatWeSend) {
  // oscdump binds the port it is given: one taken after it was found free
  // ends it, and another is tried.
  std::optional<std::string> line;
  for (int attempt = 0; attempt < 5 && !line; ++attempt) {
    const std::uint16_t port = test::free_udp_port();
    // -L makes oscdump flush each line; into a pipe its output would otherwise sit in a buffer.
    test::Child dump({"oscdump", "-L", std::to_string(port)});
    ASSERT_TRUE(dump.started());
    OscMessage m{"127.0.0.1", "/composition/layers/1/clips/2/connect",
                 {arg("int", 7), arg("float", 0.5), arg("string", "hi"), arg("bool", true), arg("bool", false)}, port};
    // Nothing tells when oscdump has bound its port, and a datagram sent before that is lost, so
    // the message is repeated. The wait of up to 100 ms for a line also spaces the sends.
    for (int i = 0; i < 60 && !line && !dump.exited(); ++i) {
      send_osc(m);
      line = dump.line(100);
    }
  }
  ASSERT_TRUE(line) << "oscdump printed nothing";
  EXPECT_NE(line->find("/composition/layers/1/clips/2/connect ifsTF 7 0.5"), std::string::npos) << *line;
  EXPECT_NE(line->find("\"hi\""), std::string::npos) << *line;
}

TEST(OscRelease, DelayedSendReleasesAfterTheHold) {
  test::UdpSink sink;
  using clock = std::chrono::steady_clock;
  // Taken before the thread exists, so a slow start can only lengthen the measured time, never
  // bring it below the hold.
  auto start = clock::now();
  std::thread t(osc_delayed_send_thread, std::vector<OscMessage>{{"127.0.0.1", "/up", {arg("int", 0)}, sink.port()}},
                std::string(), 80u);
  auto d = sink.recv(30000);
  auto took = clock::now() - start;
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  t.join();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, encode_osc("/up", {arg("int", 0)}));
  EXPECT_GE(took, std::chrono::milliseconds(80));
}

TEST(OscRelease, FloatRampStepsThenReleases) {
  test::UdpSink sink;
  std::vector<OscMessage> ramp{{"127.0.0.1", "/v", {arg("string", "ignored")}, sink.port()}};
  std::vector<OscMessage> up{{"127.0.0.1", "/up", {}, sink.port()}};
  std::thread t(osc_float_ramp_thread, up, std::string(), ramp, 0.0f, 2.0f, 300u);
  std::vector<std::string> got;
  // Also ends when nothing arrives for 30 s; the last datagram is then not the release and the
  // check below fails.
  while (std::optional<std::string> d = sink.recv(30000)) {  // until the release
    got.push_back(std::move(*d));
    if (got.back() == encode_osc("/up", {})) break;
  }
  t.join();
  ASSERT_GE(got.size(), 2u);  // steps (a busy machine may sleep past some), then the release
  EXPECT_EQ(got.back(), encode_osc("/up", {}));
  float last = -1;
  // Leaves out the last datagram, which is the release and not a step.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    int r = 0;
    lo_message m = lo_message_deserialise(got[i].data(), got[i].size(), &r);
    ASSERT_NE(m, nullptr);
    // The string argument of the ramp message is replaced by the float, not sent along with it.
    ASSERT_STREQ(lo_message_get_types(m), "f");
    float v = lo_message_get_argv(m)[0]->f;
    EXPECT_GE(v, last);
    EXPECT_LE(v, 1.0f);
    last = v;
    lo_message_free(m);
  }
  EXPECT_EQ(last, 1.0f);  // 0 to 2 stops at 1
}

}  // namespace
}  // namespace tavrik
