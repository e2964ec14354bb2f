/*
 * Runs the HTTP client against loopback peers. For ordinary requests a cpp-httplib server answers
 * on its own thread, and its handlers copy what arrived into locals that the test reads once the
 * call has returned. Malformed or stalled answers come from a scripted peer that controls the
 * size, pace and declared length of what it sends. The cases judge an outcome by ok, status, body
 * and error, and where the wording matters they compare the whole error text. The percent-encoding
 * case needs no peer.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/scripted_http.h"

namespace tavrik {
namespace {

// A loopback server on an ephemeral port, stopped at the end of the test.
class Server {
 public:
  Server() {
    // Binding comes before the thread starts, so the port is already fixed when the constructor
    // returns and port_ is not written while the other thread runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The loop after this line holds the constructor until the server reports that it is running,
    // so neither a request nor the destructor's stop() can come before the accept loop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    // Stopping makes listen_after_bind() return; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }
  httplib::Server& operator*() { return server_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(TcHttp, GetSendsTheHeaderAndLimitsTheBody) {
  Server server;
  std::string seen_header;
  (*server).Get("/state", [&](const httplib::Request& req, httplib::Response& res) {
    seen_header = req.get_header_value("X-TAVRIK");
    res.set_content(std::string(1000, 'x'), "application/json");
  });
  (*server).Get("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });

  HttpOutcome whole = tc_http_get(server.port(), "/state", 5000, BodyLimit::Truncate);
  EXPECT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(whole.body.size(), 1000u);
  EXPECT_EQ(seen_header, "1");

  // Under Truncate a body over the limit is still a success: 100 of the 1000 bytes are kept.
  HttpOutcome cut = tc_http_get(server.port(), "/state", 100, BodyLimit::Truncate);
  EXPECT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.body.size(), 100u);

  // One byte under the body's size is enough for Refuse to fail, and no partial body is handed
  // out. The same body passes with a limit of exactly 1000 below, so the limit is inclusive.
  HttpOutcome refused = tc_http_get(server.port(), "/state", 999, BodyLimit::Refuse);
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(refused.body.empty());

  HttpOutcome exact = tc_http_get(server.port(), "/state", 1000, BodyLimit::Refuse);
  EXPECT_TRUE(exact.ok()) << exact.error;

  // An error status makes the outcome not ok, yet the status itself is still reported.
  HttpOutcome failed = tc_http_get(server.port(), "/fail", 100, BodyLimit::Truncate);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status, 500);
}

// A chunked answer declares no length, so the excess shows only as the bytes come in. The provider
// sends eight pieces of 512 bytes; a limit of 1000 is passed by the second (1024), while a limit
// of 4096 is met exactly.
TEST(TcHttp, RefusesAnOversizeChunkedBody) {
  Server server;
  (*server).Get("/audio/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/mpeg", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 4096) {
        sink.done();
        return true;
      }
      std::string chunk(512, 'a');
      sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  EXPECT_FALSE(tc_http_get(server.port(), "/audio/x", 1000, BodyLimit::Refuse).ok());
  HttpOutcome ok = tc_http_get(server.port(), "/audio/x", 4096, BodyLimit::Refuse);
  EXPECT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.body.size(), 4096u);
}

TEST(TcHttp, ConnectionRefusedIsAnError) {
  std::uint16_t port = 0;
  {
    // The server lives only long enough to yield a port number; once it is destroyed, nobody
    // listens there.
    Server server;
    port = server.port();
  }
  HttpOutcome out = tc_http_get(port, "/state", 100, BodyLimit::Truncate);
  EXPECT_EQ(out.error, "could not connect to 127.0.0.1:" + std::to_string(port) + " (connection refused)");
  EXPECT_FALSE(tc_http_post(port, "/pads", "{}", "application/json").ok());
}

// Answers that are cut, dripping, silent or too large end with words that say
// so: a drip at the deadline for the whole answer, silence at the read's
// time-out. The limits that must not end a case are long, so that no busy
// machine reaches them first.
TEST(TcHttp, BadAnswersEndInTimeAndSaySo) {
  using namespace std::chrono_literals;
  using test::ScriptedAnswer;
  // The cut defaults to the largest value, so only the first case, which stops after 500 of its
  // 1000 declared bytes, closes early.
  auto answer = [](std::string body, std::uint64_t repeat, std::int64_t declared, std::size_t piece,
                   std::chrono::milliseconds pause, std::uint64_t cut = UINT64_MAX) {
    ScriptedAnswer a;
    a.body = std::move(body);
    a.repeat = repeat;
    a.declared = declared;
    a.piece = piece;
    a.pause = pause;
    a.cut_after = cut;
    return a;
  };
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    BodyLimit limit;
    int read_ms;
    int deadline_ms;
    std::string error;  // after "127.0.0.1:<port>" where it names the peer
  } cases[] = {
      {"cut", answer(std::string(1000, 'x'), 1, 1000, 100, 0ms, 500), BodyLimit::Refuse, 30'000, 60'000,
       " closed the connection before the answer was whole"},
      {"dripping", answer("x", 1'000'000, -2, 1, 50ms), BodyLimit::Refuse, 30'000, 600,
       "no whole answer from # within 0.6 s"},
      {"silent", answer("x", 2, -1, 1, 600s), BodyLimit::Refuse, 300, 60'000, "no answer from # for 0.3 s"},
      {"endless", answer(std::string(1 << 16, 'x'), 100'000, -2, 1 << 16, 0ms), BodyLimit::Refuse, 30'000, 60'000,
       "body over 100000 bytes"},
      {"declared too large", answer("x", 1, 500'000'000, 1, 0ms), BodyLimit::Refuse, 30'000, 60'000,
       "body over 100000 bytes"},
  };
  // The expected texts cannot hold the port, which is known only once the peer is up. A '#' is
  // replaced by the address and port, as in "no answer from # for 0.3 s", and a text that starts
  // with a space gets them put in front.
  for (Case& c : cases) {
    test::ScriptedHttp peer(c.answer);
    const std::string at = "127.0.0.1:" + std::to_string(peer.port());
    std::string want = c.error;
    if (const std::size_t hash = want.find('#'); hash != std::string::npos) want.replace(hash, 1, at);
    if (want.starts_with(" ")) want = at + want;
    // The body limit of 100000 bytes ends two cases in different ways: the endless answer passes
    // it with its second piece of 65536 bytes, the other by its declared 500000000 although it has
    // a single byte to send.
    HttpGetRequest req{"127.0.0.1", peer.port(), "/x", {}, 800, c.read_ms, 100'000, c.limit, c.deadline_ms};
    const HttpOutcome got = http_get(req);
    EXPECT_EQ(got.error, want) << c.what;
    // What arrived before the failure is dropped too, such as the 500 bytes of the cut answer.
    EXPECT_TRUE(got.body.empty()) << c.what;
  }
}

TEST(TcHttp, PostCarriesBodyAndContentType) {
  Server server;
  std::string body, type;
  (*server).Post("/pads", [&](const httplib::Request& req, httplib::Response&) {
    body = req.body;
    type = req.get_header_value("Content-Type");
  });
  // The handler sets neither status nor body, so an empty answer counts as success.
  EXPECT_TRUE(tc_http_post(server.port(), "/pads", "{\"a\":1}", "application/json").ok());
  EXPECT_EQ(body, "{\"a\":1}");
  EXPECT_EQ(type, "application/json");
}

TEST(TcHttp, PercentEncoding) {
  EXPECT_EQ(percent_encode_segment("abc-1.2_~"), "abc-1.2_~");
  // The slash is encoded as well, so a name cannot add a path level, and a percent sign becomes
  // %25, so text that already looks encoded is not decoded into something else.
  EXPECT_EQ(percent_encode_segment("a b/c?d#%"), "a%20b%2Fc%3Fd%23%25");
  // Text beyond ASCII is encoded byte by byte in upper-case hex: the two UTF-8 bytes of one letter
  // give two escapes.
  EXPECT_EQ(percent_encode_segment("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace tavrik
