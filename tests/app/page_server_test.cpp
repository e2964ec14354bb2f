// The page server under floods of idle and half-sent connections, run with a
// low limit of open files (the page must stay reachable throughout), and the
// limits on what one request or message may bring.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "program.h"
#include "support/temp_dir.h"

using tavrik::TempDir;
using tavrik::test::http;
using tavrik::test::Program;
using tavrik::test::WebSocket;

namespace {

std::vector<std::string> under_ulimit(const std::string& limit) {
  return {"sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""};
}

// Opens `n` connections without waiting for them; `request` is sent on each
// that connects at once (empty: nothing is sent).
std::vector<int> flood(std::uint16_t port, int n, const std::string& request) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && !request.empty())
      (void)!write(fd, request.data(), request.size());
    fds.push_back(fd);
  }
  return fds;
}

void close_all(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

// GET / until it answers; a try may meet a connection that the server sheds.
int page_status(const Program& p) {
  int status = 0;
  for (int attempt = 0; attempt < 200 && status != 200; ++attempt) {
    try {
      status = http(p.ui_port, "GET", "/", {p.host()}).status;
    } catch (const std::runtime_error&) {
      status = 0;
    }
  }
  return status;
}

// Sends `raw` and reads until the server ends the connection; the status of the answer.
int raw_exchange(std::uint16_t port, const std::string& raw) {
  int fd = tavrik::test::connect_tcp(port);
  (void)!write(fd, raw.data(), raw.size());
  std::string got;
  char buf[4096];
  pollfd q{fd, POLLIN, 0};
  while (poll(&q, 1, 10000) == 1) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got.size() > 12 && got.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(got.substr(9, 3)) : 0;
}

std::string limits_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Max open files", 0) == 0) return line;
  return {};
}

TEST(PageServer, RaisesTheSoftFileLimitToTheHardOne) {
  TempDir dir;
  Program p;
  p.launcher = under_ulimit("-S -n 64");
  p.start_headless(dir.path());
  ASSERT_TRUE(p.wait_ui()) << p.err;
  std::istringstream words(limits_line(p.pid).substr(std::string("Max open files").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_NE(soft, "64");
  EXPECT_EQ(soft, hard);
}

struct Limit {
  const char* ulimit;
  bool runs_out;  // accepts fail for want of descriptors before the cap is reached
};

// 64 descriptors: the connection cap holds. 16: the server must shed
// connections that it cannot take and go on accepting.
class Flooded : public ::testing::TestWithParam<Limit> {};

TEST_P(Flooded, PageStaysReachable) {
  TempDir dir;
  Program p;
  p.launcher = under_ulimit(GetParam().ulimit);
  p.start_headless(dir.path());
  ASSERT_TRUE(p.wait_ui()) << p.err;
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(p.ui_port);
  WebSocket ws;
  ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin}), 101);

  std::vector<int> idle = flood(p.ui_port, 300, "");
  std::vector<int> half = flood(p.ui_port, 300, "GET / HTTP/1.1\r\nHost: 127.0.0.1");
  EXPECT_EQ(page_status(p), 200) << p.err;

  // The page's socket, a long-lived connection, is never shed.
  ws.send_text(R"({"id":3,"cmd":"app_info","args":{}})");
  std::optional<tavrik::json::Value> answer;
  while (!answer) {
    auto f = ws.read();
    ASSERT_TRUE(f);
    auto v = tavrik::json::parse(f->payload);
    if (v && v->get("id")) answer = *v;
  }
  EXPECT_TRUE(answer->get("ok"));

  close_all(idle);
  close_all(half);
  EXPECT_EQ(page_status(p), 200) << p.err;
  auto state = p.post("app_info", "");
  EXPECT_EQ(state.status, 200) << state.body;
  if (GetParam().runs_out) {
    EXPECT_TRUE(p.wait_err("page server: out of file descriptors")) << p.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, Flooded, ::testing::Values(Limit{"-n 64", false}, Limit{"-n 16", true}));

TEST(PageServer, ClosesAConnectionThatNeverCompletesItsRequest) {
  TempDir dir;
  Program p;
  p.start_headless(dir.path());
  ASSERT_TRUE(p.wait_ui()) << p.err;
  int fd = tavrik::test::connect_tcp(p.ui_port);
  const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1";
  ASSERT_EQ(write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  // The server ends the connection without an answer; the bound only keeps a
  // broken server from hanging the test.
  pollfd q{fd, POLLIN, 0};
  ASSERT_EQ(poll(&q, 1, 60000), 1);
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0);
  close(fd);
}

class PageLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    p.start_headless(dir.path());
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(p.ui_port); }
  TempDir dir;
  Program p;
};

// The answer comes as soon as the headers are in: none of these sends its body.
TEST_F(PageLimits, RefusesFromTheHeadersAlone) {
  const std::string host = p.host() + "\r\n";
  const std::string call = "POST /invoke/app_info?t=" + p.token + " HTTP/1.1\r\n" + host;
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"POST /invoke/app_info?t=wrong HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n", 403},
      {"POST /invoke/app_info?t=" + p.token + " HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1000000000\r\n\r\n",
       403},
      {call + "Content-Length: 1000000000\r\n\r\n", 413},
      {call + "Content-Length: 4194305\r\n\r\n", 413},
      {call + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n", 413},
      {"GET /events?t=" + p.token + " HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", 413},
  };
  for (const Case& c : cases) EXPECT_EQ(raw_exchange(p.ui_port, c.request), c.status) << c.request;
  // A body within the cap is read and answered.
  std::string args = "{\"pad\":\"" + std::string(3u << 20, 'x') + "\"}";
  EXPECT_EQ(p.post("app_info", args).status, 200);
}

// Bodies at the cap, of many small values, are read off the loop: another
// client's call sent after them is answered before any of them.
TEST_F(PageLimits, LongCallBodiesKeepNoOtherCallWaiting) {
  constexpr int kLong = 3;
  std::string body = "[0";
  while (body.size() + 3 <= (std::size_t{4} << 20)) body += ",0";
  body += "]";
  const std::string head = "POST /invoke/get_state?t=" + p.token + " HTTP/1.1\r\n" + p.host() +
                           "\r\nConnection: close\r\nContent-Length: ";
  std::vector<int> fds;
  for (int i = 0; i < kLong; ++i) {
    fds.push_back(tavrik::test::connect_tcp(p.ui_port));
    const std::string request = head + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t at = 0; at < request.size();) {
      const ssize_t n = send(fds.back(), request.data() + at, request.size() - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
  }
  const int other = tavrik::test::connect_tcp(p.ui_port);
  const std::string ask = head + "0\r\n\r\n";
  ASSERT_EQ(write(other, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  fds.insert(fds.begin(), other);

  std::vector<pollfd> q;
  for (int fd : fds) q.push_back({fd, POLLIN, 0});
  ASSERT_GT(poll(q.data(), q.size(), 120000), 0);
  EXPECT_TRUE(q[0].revents & POLLIN);
  for (int i = 1; i <= kLong; ++i) EXPECT_FALSE(q[i].revents & POLLIN) << "long call " << i << " answered first";
  for (int fd : fds) {
    std::string got;
    char buf[4096];
    pollfd r{fd, POLLIN, 0};
    while (poll(&r, 1, 120000) == 1) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
  }
}

TEST_F(PageLimits, WebSocketMessageAboveTheCapEndsTheSocket) {
  WebSocket ws;
  ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin()}), 101);
  ws.send_text(R"({"id":1,"cmd":"app_info","args":{"pad":")" + std::string(3u << 20, 'x') + "\"}}");
  std::optional<WebSocket::Frame> f;
  do f = ws.read();
  while (f && f->payload.rfind(R"({"id":1,"ok":)", 0) != 0);
  ASSERT_TRUE(f) << "a message within the cap is answered";
  // The header of a 5 MiB text frame, which alone says it is too large.
  std::string start = "\x81\xff";
  for (int i = 7; i >= 0; --i) start += static_cast<char>(((5u << 20) >> (8 * i)) & 0xff);
  start += std::string(4, '\0');
  ws.send_raw(start);
  EXPECT_TRUE(ws.ended());
  WebSocket next;
  EXPECT_EQ(next.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin()}), 101);
}

// The next frame that is no event.
std::optional<WebSocket::Frame> reply(WebSocket& ws) {
  for (;;) {
    auto f = ws.read();
    if (!f || f->payload.rfind(R"({"ev":)", 0) != 0) return f;
  }
}

TEST_F(PageLimits, MessageWithAReadableIdIsAnsweredElseTheSocketCloses) {
  struct Case {
    std::string frame;  // sent as it is
    std::string answer;  // the text answer, or empty when a close frame comes
    int close_code;
  };
  auto text = [](const std::string& t) {
    std::string f = "\x81";
    f += static_cast<char>(0x80 | t.size());
    return f + std::string(4, '\0') + t;
  };
  const Case cases[] = {
      {text(R"({"id":4,"cmd":"app_info","args":{)"),
       R"({"err":"invalid JSON message: EOF while parsing an object at line 1 column 33","id":4})", 0},
      {text(R"({ "id" : 6 , "cmd":)"), R"({"err":"invalid JSON message: EOF while parsing a value at line 1 column 19","id":6})", 0},
      {text(R"({"id":5})"), R"({"err":"message without a command name","id":5})", 0},
      {text(R"({"cmd":"app_info"})"), "", 1008},
      {text(R"({"id":-1,"cmd":"app_info"})"), "", 1008},
      {text(R"({"id":1.5,"cmd":"app_info"})"), "", 1008},
      {text(R"([1,2])"), "", 1008},
      {text(R"({"id":007,"cmd")"), "", 1007},
      {text("not json"), "", 1007},
      {"\x82\x83" + std::string(4, '\0') + "abc", "", 1003},
  };
  for (const Case& c : cases) {
    WebSocket ws;
    ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin()}), 101);
    ws.send_raw(c.frame);
    auto f = reply(ws);
    ASSERT_TRUE(f) << c.frame;
    if (c.close_code) {
      ASSERT_EQ(f->opcode, 8) << c.frame;
      ASSERT_GE(f->payload.size(), 2u);
      EXPECT_EQ((static_cast<unsigned char>(f->payload[0]) << 8) | static_cast<unsigned char>(f->payload[1]),
                c.close_code)
          << c.frame;
    } else {
      EXPECT_EQ(f->payload, c.answer) << c.frame;
    }
  }
}

// Answers of some MB each (open_files echoes every path it could not open),
// asked for by a page that never reads them.
TEST_F(PageLimits, PageThatStopsReadingLosesItsSocketAlone) {
  WebSocket stalled, reading;
  ASSERT_EQ(stalled.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin()}), 101);
  ASSERT_EQ(reading.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin()}), 101);
  std::string paths;
  for (int i = 0; i < 30; ++i) paths += (i ? ",\"/missing/" : "\"/missing/") + std::string(100000, 'a' + i % 26) + "\"";
  try {  // the server may close the connection before the last call is sent
    for (int id = 1; id <= 12; ++id)
      stalled.send_text("{\"id\":" + std::to_string(id) + R"(,"cmd":"open_files","args":{"paths":[)" + paths + "]}}");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(p.wait_err("a page stopped reading; its connection is closed", std::chrono::seconds(60))) << p.err;
  EXPECT_TRUE(stalled.ended());

  reading.send_text(R"({"id":9,"cmd":"app_info","args":{}})");
  auto f = reply(reading);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload.rfind(R"({"id":9,"ok":)", 0), 0u) << f->payload;
}

}  // namespace
