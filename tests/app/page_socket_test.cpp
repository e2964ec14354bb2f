// The page's WebSocket and event streams under heavy traffic from real
// clients: answers as large as a song's stems to a page that offers
// compression, floods of pings, messages in fragments, and more streams than
// the connection cap leaves room for.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "program.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::TempDir;
using tavrik::test::http;
using tavrik::test::Program;
using tavrik::test::WebSocket;

namespace {

constexpr unsigned char kFin = 0x80;
constexpr unsigned char kText = 0x01;
constexpr unsigned char kContinuation = 0x00;
constexpr unsigned char kPing = 0x09;
constexpr const char* kStoppedReading = "a page stopped reading; its connection is closed";

// The largest the program's memory grew to, in kB.
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int close_code(const WebSocket::Frame& f) {
  if (f.opcode != 8 || f.payload.size() < 2) return 0;
  return (static_cast<unsigned char>(f.payload[0]) << 8) | static_cast<unsigned char>(f.payload[1]);
}

// The next frame that is no event.
std::optional<WebSocket::Frame> reply(WebSocket& ws, std::chrono::milliseconds limit = 10s) {
  for (;;) {
    auto f = ws.read(limit);
    if (!f || f->payload.rfind(R"({"ev":)", 0) != 0) return f;
  }
}

class PageSocketTest : public ::testing::Test {
 protected:
  void start(const std::string& ulimit = "") {
    if (!ulimit.empty()) p.launcher = {"sh", "-c", "ulimit -n " + ulimit + " && exec \"$0\" \"$@\""};
    p.start_headless(dir.path() / "data");
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  std::vector<std::string> headers() const {
    return {p.host(), "Origin: http://127.0.0.1:" + std::to_string(p.ui_port)};
  }
  int open(WebSocket& ws) { return ws.open(p.ui_port, "/ws?t=" + p.token, headers()); }
  // The hash of a 3-minute song, opened.
  std::string three_minute_song() {
    const fs::path song = dir.path() / "song.wav";
    tavrik::test::write_file(song, tavrik::test::wav_bytes(44100, tavrik::test::click_track(44100, 180.0)));
    auto opened = p.post("open_files", R"({"paths":[")" + song.string() + "\"]}");
    EXPECT_EQ(opened.status, 200) << opened.body;
    return tavrik::test::parse_json(opened.body).as_array().at(0).get("hash")->as_string();
  }
  // Asks for the preview of `hash` six times at once, as the solo bar asks for six stems.
  static void ask_six_previews(WebSocket& ws, const std::string& hash) {
    for (int id = 1; id <= 6; ++id)
      ws.send_text("{\"id\":" + std::to_string(id) + R"(,"cmd":"preview_audio","args":{"hash":")" + hash + "\"}}");
  }
  // One preview answer's message: the call's id, then the preview (its
  // 8-byte head and 22,050 16-bit samples a second).
  static constexpr std::size_t kPreviewAnswerBytes = 8 + 8 + 2 * std::size_t{180 * 22050};
  // app_info over `ws`, answered.
  bool answers(WebSocket& ws, int id) {
    ws.send_text("{\"id\":" + std::to_string(id) + R"(,"cmd":"app_info","args":{}})");
    auto f = reply(ws);
    return f && f->payload.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":", 0) == 0;
  }
  TempDir dir;
  Program p;
};

// Six answers as large as the stems of a 3-minute song (its preview: 22,050
// 16-bit samples a second), asked at once and read as they come by a client
// that offers permessage-deflate as Chromium does.
TEST_F(PageSocketTest, PageOfferingCompressionThatReadsEverythingKeepsItsSocket) {
  start();
  const std::string hash = three_minute_song();

  WebSocket ws;
  std::vector<std::string> h = headers();
  h.push_back("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits");
  ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token, h), 101);
  ask_six_previews(ws, hash);
  int answered = 0;
  while (answered < 6) {
    auto f = reply(ws, 120s);
    ASSERT_TRUE(f) << "answer " << answered + 1 << " of 6 never came\n" << p.err;
    ASSERT_FALSE(f->compressed) << "this client does not inflate";
    ASSERT_EQ(f->opcode, 2) << f->payload.substr(0, 200);
    EXPECT_EQ(f->payload.size(), kPreviewAnswerBytes);
    ++answered;
  }
  EXPECT_TRUE(answers(ws, 7)) << p.err;
  EXPECT_FALSE(p.wait_err("a page stopped reading", 1s)) << p.err;
}

// Two pages ask for six previews at once (47 MB): one reads them slowly but
// steadily, far behind what the program answers, the other reads nothing.
// The first keeps its socket and gets every answer, also to what it asks
// while far behind; the second is closed.
TEST_F(PageSocketTest, APageThatReadsSlowlyKeepsItsSocketAndOneThatStopsIsClosed) {
  start();
  const std::string hash = three_minute_song();
  WebSocket slow, still;
  ASSERT_EQ(open(slow), 101);
  ASSERT_EQ(open(still), 101);
  ask_six_previews(still, hash);
  ask_six_previews(slow, hash);
  slow.pace(10ms);  // about 6 MB a second
  int previews = 0;
  bool info = false;
  while (previews < 6 || !info) {
    auto f = reply(slow, 120s);
    ASSERT_TRUE(f) << previews << " of 6 answers came\n" << p.err;
    if (f->opcode == 1) {
      EXPECT_EQ(f->payload.rfind(R"({"id":7,"ok":)", 0), 0u) << f->payload.substr(0, 200);
      info = true;
      continue;
    }
    ASSERT_EQ(f->opcode, 2) << f->payload.substr(0, 200);
    EXPECT_EQ(f->payload.size(), kPreviewAnswerBytes);
    // Asked with the other answers still waiting for it.
    if (++previews == 1) slow.send_text(R"({"id":7,"cmd":"app_info","args":{}})");
  }
  slow.pace(0ms);
  EXPECT_TRUE(answers(slow, 8)) << p.err;
  EXPECT_TRUE(p.wait_err("a page stopped reading; its connection is closed", 60s)) << p.err;
  EXPECT_TRUE(still.ended(60s));
  EXPECT_TRUE(answers(slow, 9)) << p.err;
}

// A page with a small receive buffer asks for the state 600,000 times and
// reads none of the answers. Its requests are no longer read once it is far
// behind, so its sends stall and the program's memory stays bounded; another
// page is answered meanwhile, and the asker is closed once it has taken
// nothing for a while.
TEST_F(PageSocketTest, APageThatAsksWithoutReadingIsHeldBackAndClosed) {
  start();
  constexpr int kRequests = 600'000;
  std::string requests;
  for (int id = 1; id <= kRequests; ++id) {
    const std::string text = "{\"id\":" + std::to_string(id) + R"(,"cmd":"get_state"})";
    requests += static_cast<char>(kFin | kText);
    requests += static_cast<char>(0x80 | text.size());
    requests += std::string(4, '\0');  // a zero mask leaves the payload as it is
    requests += text;
  }
  WebSocket other;
  ASSERT_EQ(open(other), 101);
  ASSERT_TRUE(answers(other, 1)) << p.err;
  const long before_kb = peak_kb(p.pid);

  WebSocket asker;
  ASSERT_EQ(asker.open(p.ui_port, "/ws?t=" + p.token, headers(), 4096), 101);
  std::atomic<std::size_t> offered{0};
  std::atomic<bool> done{false};
  std::thread flood([&] {
    offered = asker.offer(requests, std::chrono::steady_clock::now() + 180s);
    done = true;
  });
  int id = 2;
  while (!p.wait_err(kStoppedReading, 200ms) && !done) {
    ASSERT_TRUE(answers(other, id++)) << "after " << offered.load() << " bytes of requests\n" << p.err;
  }
  flood.join();
  EXPECT_TRUE(p.wait_err(kStoppedReading, 60s)) << p.err;
  EXPECT_LT(offered.load(), requests.size()) << "every request was taken";
  EXPECT_LT(peak_kb(p.pid) - before_kb, 128 * 1024);
  EXPECT_TRUE(asker.ended());
  EXPECT_TRUE(answers(other, id)) << p.err;
}

// `count` calls of `cmd` with `args`, ids from 1, as one write.
std::string calls(const std::string& cmd, const std::string& args, int count) {
  std::vector<std::string> texts;
  for (int id = 1; id <= count; ++id)
    texts.push_back("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
  return tavrik::test::text_frames(texts);
}

// The id of an answer, or 0 when `text` is none.
std::uint64_t answer_id(const std::string& text) {
  if (text.rfind("{\"id\":", 0) != 0) return 0;
  return std::strtoull(text.c_str() + 6, nullptr, 10);
}

// A page with a small receive buffer asks for a song (whole, or in parts as a
// page reads a long one), or for a part of its sound as Listen does, many
// times in one write and reads nothing for a while. Its commands in flight
// are bounded, so the program's threads and memory stay few; another page's
// calls, inline and on a task, are answered meanwhile. Once the asker reads,
// it gets each answer, or is told that its connection is closed.
TEST_F(PageSocketTest, ABurstOfCallsFromAPageThatReadsNothingHoldsFewThreads) {
  start();
  const std::string hash = three_minute_song();
  const std::string args = R"({"hash":")" + hash + "\"}";
  const auto analysed = std::chrono::steady_clock::now() + 120s;
  while (p.post("get_song", args).body.find(R"("state":"ready")") == std::string::npos &&
         std::chrono::steady_clock::now() < analysed)
    std::this_thread::sleep_for(100ms);
  WebSocket other;
  ASSERT_EQ(open(other), 101);
  ASSERT_TRUE(answers(other, 1)) << p.err;
  std::this_thread::sleep_for(500ms);  // the analysis's threads end
  const long before = tavrik::test::proc_status(p.pid, "Threads");
  const long before_kb = peak_kb(p.pid);

  struct Burst {
    const char* cmd;
    std::string args;
    int requests;
  };
  const std::string part = R"({"hash":")" + hash + R"(","first":1323000,"count":131072})";
  const std::string in_parts = R"({"hash":")" + hash + R"(","parts":true})";
  for (const Burst& b : {Burst{"get_song", args, 300}, Burst{"get_song", args, 1000},
                         Burst{"get_song", in_parts, 1000}, Burst{"preview_audio", part, 1000}}) {
    const int requests = b.requests;
    SCOPED_TRACE(std::string(b.cmd) + " x" + std::to_string(requests));
    WebSocket asker;
    ASSERT_EQ(asker.open(p.ui_port, "/ws?t=" + p.token, headers(), 4096), 101);
    const std::string burst = calls(b.cmd, b.args, requests);
    std::atomic<bool> sent{false};
    std::thread writer([&] {
      asker.offer(burst, std::chrono::steady_clock::now() + 60s);
      sent = true;
    });
    long most = before;
    for (int i = 0; i < 20 || !sent; ++i) {
      most = std::max(most, tavrik::test::proc_status(p.pid, "Threads"));
      ASSERT_TRUE(answers(other, 2 + i)) << requests << " requests\n" << p.err;
      if (i % 5 == 0) {  // on a task of the pool
        other.send_text(R"({"id":100000,"cmd":"get_doc","args":)" + args + "}");
        auto f = reply(other);
        ASSERT_TRUE(f) << requests << " requests\n" << p.err;
        EXPECT_EQ(f->payload.rfind(R"({"id":100000,"ok":)", 0), 0u) << f->payload.substr(0, 200);
      }
      std::this_thread::sleep_for(50ms);
    }
    writer.join();
    EXPECT_LT(most - before, 40) << requests << " requests: " << most << " threads, " << before << " before";
    EXPECT_LT(peak_kb(p.pid) - before_kb, 128 * 1024);

    std::vector<int> got(requests + 1, 0);
    int answered = 0;
    bool closed = false;
    while (answered < requests) {
      auto f = asker.read(60s);
      if (!f || f->opcode == 8) {
        closed = true;
        break;
      }
      if (f->payload.rfind(R"({"ev":)", 0) == 0) continue;
      if (f->opcode == 2) {  // a part: its id, then its samples
        ASSERT_GE(f->payload.size(), 8u);
        std::uint64_t id = 0;
        std::memcpy(&id, f->payload.data(), 8);
        ASSERT_TRUE(id >= 1 && id <= static_cast<std::uint64_t>(requests)) << id;
        EXPECT_EQ(++got[id], 1) << "answer " << id;
        ++answered;
        continue;
      }
      const std::uint64_t id = answer_id(f->payload);
      ASSERT_TRUE(id >= 1 && id <= static_cast<std::uint64_t>(requests)) << f->payload.substr(0, 200);
      EXPECT_EQ(f->payload.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":", 0), 0u) << f->payload.substr(0, 200);
      EXPECT_EQ(++got[id], 1) << "answer " << id;
      ++answered;
    }
    if (closed) {
      EXPECT_TRUE(p.wait_err(kStoppedReading, 1s)) << requests << " requests, " << answered << " answered\n" << p.err;
    }
    EXPECT_TRUE(answers(other, 1000)) << p.err;
  }
}

// Twenty pages with small receive buffers ask for the state back to back
// and read nothing. Each has few of its answers made before it is held
// back, not 16 MiB of them, so the program's memory stays bounded; another
// page's calls are answered between them.
TEST_F(PageSocketTest, TwentyPagesAskingWithoutReadingLeaveTheLoopToOthers) {
  start();
  WebSocket other;
  ASSERT_EQ(open(other), 101);
  ASSERT_TRUE(answers(other, 1)) << p.err;
  const long before_kb = peak_kb(p.pid);
  const std::string burst = calls("get_state", "{}", 200'000);
  std::vector<std::unique_ptr<WebSocket>> askers;
  for (int i = 0; i < 20; ++i) {
    askers.push_back(std::make_unique<WebSocket>());
    ASSERT_EQ(askers.back()->open(p.ui_port, "/ws?t=" + p.token, headers(), 4096), 101);
  }
  std::atomic<int> done{0};
  std::vector<std::thread> floods;
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (auto& a : askers)
    floods.emplace_back([&, ws = a.get()] {
      ws->offer(burst, until);
      ++done;
    });
  for (int id = 2; done < 20; ++id) {
    EXPECT_TRUE(answers(other, id)) << "call " << id << "\n" << p.err;
    std::this_thread::sleep_for(50ms);
  }
  for (std::thread& t : floods) t.join();
  EXPECT_LT(peak_kb(p.pid) - before_kb, 64 * 1024);
  EXPECT_TRUE(answers(other, 999999)) << p.err;
}

// Messages at the size cap, each a save_song whose document is an array of
// zeros (the shape that costs the JSON reader most, seconds of it on a busy
// machine), sent at once: reading them keeps no other page waiting, and each
// is answered, in the order sent.
TEST_F(PageSocketTest, MessagesAtTheCapKeepNoOtherPageWaiting) {
  constexpr int kMessages = 3;
  start();
  WebSocket other;
  ASSERT_EQ(open(other), 101);
  ASSERT_TRUE(answers(other, 1)) << p.err;
  constexpr std::size_t kCapBytes = std::size_t{4} << 20;
  std::vector<std::string> texts;
  for (int id = 1; id <= kMessages; ++id) {
    std::string t = "{\"id\":" + std::to_string(id) + R"(,"cmd":"save_song","args":{"doc":[0)";
    while (t.size() + 5 <= kCapBytes) t += ",0";
    texts.push_back(t + "]}}");
  }
  WebSocket big;
  ASSERT_EQ(open(big), 101);
  std::thread sender([&big, burst = tavrik::test::text_frames(texts)] { big.send_raw(burst); });
  // Each call well inside a second on an idle machine; room for a busy one.
  constexpr auto kPromptly = 2s;
  for (int id = 2; id <= 12; ++id) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(answers(other, id)) << "call " << id << "\n" << p.err;
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, kPromptly) << "call " << id << " waited "
                                 << std::chrono::duration<double>(waited).count() << " s";
    std::this_thread::sleep_for(200ms);
  }
  sender.join();
  for (int id = 1; id <= kMessages; ++id) {
    auto f = reply(big, 300s);
    ASSERT_TRUE(f) << "answer " << id << "\n" << p.err;
    EXPECT_EQ(f->payload.rfind("{\"err\":", 0), 0u) << f->payload.substr(0, 200);
    EXPECT_TRUE(f->payload.ends_with(",\"id\":" + std::to_string(id) + "}")) << f->payload.substr(0, 200);
  }
}

// A burst of small pings from a peer that reads its pongs: each is answered,
// however many come at once, and the socket stays open.
TEST_F(PageSocketTest, ABurstOfPingsFromAPeerThatReadsItsPongsKeepsItsSocket) {
  start();
  for (int pings : {60, 66, 100, 1000}) {
    WebSocket ws;
    ASSERT_EQ(open(ws), 101);
    std::string burst;
    for (int i = 0; i < pings; ++i) {
      const std::string payload = std::to_string(i);
      burst += static_cast<char>(kFin | kPing);
      burst += static_cast<char>(0x80 | payload.size());
      burst += std::string(4, '\0');  // a zero mask leaves the payload as it is
      burst += payload;
    }
    ws.send_raw(burst);
    ws.send_text(R"({"id":1,"cmd":"app_info","args":{}})");
    std::string last_pong;
    for (;;) {
      auto f = reply(ws);
      ASSERT_TRUE(f) << pings << " pings\n" << p.err;
      ASSERT_NE(f->opcode, 8) << pings << " pings: closed with " << close_code(*f);
      if (f->opcode == 10) {
        last_pong = f->payload;
        continue;
      }
      EXPECT_EQ(f->payload.rfind(R"({"id":1,"ok":)", 0), 0u) << f->payload.substr(0, 200);
      break;
    }
    // The answer may overtake pongs still on their way; they all come.
    while (last_pong != std::to_string(pings - 1)) {
      auto f = reply(ws);
      ASSERT_TRUE(f && f->opcode == 10) << pings << " pings, the last pong " << last_pong;
      last_pong = f->payload;
    }
    EXPECT_TRUE(answers(ws, 2)) << pings << " pings";
  }
  EXPECT_FALSE(p.wait_err("too many pings", 1s)) << p.err;
}

// The descriptors open in the program.
std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// Event streams whose clients go away free their connections at once, in a
// program that sends no event meanwhile.
TEST_F(PageSocketTest, EventStreamsClosedByTheirClientsFreeTheirDescriptors) {
  start();
  const std::size_t before = open_descriptors(p.pid);
  std::vector<int> streams;
  const std::string get = "GET /events?t=" + p.token + " HTTP/1.1\r\n" + p.host() + "\r\n\r\n";
  for (int i = 0; i < 200; ++i) {
    const int fd = tavrik::test::connect_tcp(p.ui_port);
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    streams.push_back(fd);
  }
  for (int fd : streams) {  // each stream has begun: its first comment has come
    std::string got;
    char buf[4096];
    while (got.find(": tavrik") == std::string::npos) {
      pollfd pf{fd, POLLIN, 0};
      ASSERT_GT(poll(&pf, 1, 30000), 0) << got;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_GE(open_descriptors(p.pid), before + 200);
  for (int fd : streams) close(fd);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (open_descriptors(p.pid) > before + 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(open_descriptors(p.pid), before + 2) << p.err;
  EXPECT_EQ(p.post("app_info", "").status, 200);
}

// Pings as fast as the client can write, none of the pongs read; commands
// from another client answer meanwhile, and the flooding peer is closed.
TEST_F(PageSocketTest, PeerFloodingPingsIsClosedWhileCommandsAnswer) {
  start();
  WebSocket flooder;
  ASSERT_EQ(open(flooder), 101);
  std::string pings;
  const std::string payload(125, 'p');
  for (int i = 0; i < 1000; ++i) {
    pings += static_cast<char>(kFin | kPing);
    pings += static_cast<char>(0x80 | payload.size());
    pings += std::string(4, '\0');  // a zero mask leaves the payload as it is
    pings += payload;
  }
  std::atomic<int> sent{0};
  std::thread flood([&] {
    try {
      for (int i = 0; i < 200; ++i, ++sent) flooder.send_raw(pings);
    } catch (const std::runtime_error&) {  // the server ended the connection
    }
  });
  for (int i = 0; i < 20; ++i) {
    auto r = p.post("get_state", "{}");
    EXPECT_EQ(r.status, 200) << "call " << i << " after " << sent.load() << "000 pings\n" << p.err;
  }
  flood.join();
  EXPECT_TRUE(p.wait_err("a page sent pings faster than it reads the answers; its connection is closed")) << p.err;
  EXPECT_TRUE(flooder.ended());
  EXPECT_EQ(p.post("get_state", "{}").status, 200);
}

TEST_F(PageSocketTest, MessageCapHoldsHoweverTheMessageIsFramed) {
  start();
  const std::string piece(64 << 10, ' ');
  // 3 MiB of spaces inside a call: within the cap, put together and answered.
  {
    WebSocket ws;
    ASSERT_EQ(open(ws), 101);
    ws.send_frame(kText, R"({"id":1,"cmd":"app_info",)");
    for (int i = 0; i < 48; ++i) ws.send_frame(kContinuation, piece);
    ws.send_frame(kFin | kContinuation, R"("args":{}})");
    auto f = reply(ws);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload.rfind(R"({"id":1,"ok":)", 0), 0u) << f->payload.substr(0, 200);
  }
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned char, std::string>> frames;
    int close_code;
  };
  std::vector<std::pair<unsigned char, std::string>> over{{kText, piece}};
  for (int i = 0; i < 64; ++i) over.emplace_back(kContinuation, piece);  // 4 MiB + 64 KiB
  const Case cases[] = {
      {"over the cap in fragments", over, 1009},
      {"a continuation that continues nothing", {{kFin | kContinuation, "{}"}}, 1002},
      {"a new message inside a fragmented one", {{kText, "{"}, {kFin | kText, "{}"}}, 1002},
  };
  for (const Case& c : cases) {
    WebSocket ws;
    ASSERT_EQ(open(ws), 101);
    for (const auto& [head, payload] : c.frames) ws.send_frame(head, payload);
    auto f = reply(ws);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(close_code(*f), c.close_code) << c.name;
  }
  // 40 MiB in fragments: the program's memory stays far below what the
  // message would cost put together and parsed (2 GB and more).
  const long before_kb = peak_kb(p.pid);
  WebSocket big;
  ASSERT_EQ(open(big), 101);
  try {
    big.send_frame(kText, piece);
    for (int i = 1; i < 640; ++i) big.send_frame(kContinuation, piece);
  } catch (const std::runtime_error&) {  // the server ended the connection
  }
  EXPECT_TRUE(big.ended());
  EXPECT_LT(peak_kb(p.pid) - before_kb, 256 * 1024);
  WebSocket next;
  ASSERT_EQ(open(next), 101);
  EXPECT_TRUE(answers(next, 2));
}

struct Limit {
  const char* ulimit;
  int streams;  // of each kind, more than the streams' share of the connections
};

class HeldStreams : public PageSocketTest, public ::testing::WithParamInterface<Limit> {};

// Held WebSockets and event streams beyond the streams' share: page loads
// and commands still get in, and the latest page's socket works.
TEST_P(HeldStreams, LeaveRoomForPageLoadsAndCommands) {
  start(GetParam().ulimit);
  std::vector<std::unique_ptr<WebSocket>> sockets;
  std::vector<int> events;
  for (int i = 0; i < GetParam().streams; ++i) {
    auto ws = std::make_unique<WebSocket>();
    ASSERT_EQ(open(*ws), 101) << "socket " << i << "\n" << p.err;
    sockets.push_back(std::move(ws));
    int fd = tavrik::test::connect_tcp(p.ui_port);
    const std::string get = "GET /events?t=" + p.token + " HTTP/1.1\r\n" + p.host() + "\r\n\r\n";
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    events.push_back(fd);
  }
  EXPECT_EQ(http(p.ui_port, "GET", "/", {p.host()}).status, 200) << p.err;
  EXPECT_EQ(p.post("app_info", "").status, 200) << p.err;
  EXPECT_TRUE(answers(*sockets.back(), 1)) << p.err;
  EXPECT_TRUE(sockets.front()->ended()) << "the quietest stream made room";
  for (int fd : events) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Limits, HeldStreams, ::testing::Values(Limit{"32", 12}, Limit{"1024", 200}));

}  // namespace
