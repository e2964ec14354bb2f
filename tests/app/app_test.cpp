/*
 * Runs the built program as a child process and checks it from outside: by its HTTP, WebSocket and
 * UDP answers, its exit codes, its console text and the files it leaves. The Running fixture
 * starts a headless program on a new data folder for each test and kills it afterwards; the App
 * tests start their own, through Program or, where the whole console output is compared, through
 * run_console. Requests use the page port and token held by Program, so wait_ui has to succeed
 * before anything is sent.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"
#include "program.h"
#include "support/files.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::TempDir;
using tavrik::test::http;
using tavrik::test::Program;
using tavrik::test::WebSocket;

namespace {

// A failed ASSERT in SetUp keeps the test body from running, yet TearDown still runs, so a program
// that came up halfway is killed as well.
class Running : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither "nested" nor "data" exists yet, so the program has to create both levels itself.
    data = root.path() / "nested" / "data";
    p.start_headless(data);
    ASSERT_TRUE(p.wait_ui()) << p.err;
    // Found on the program, not picked for it: a port found free and let go
    // may be taken before the program binds it.
    lock_port = p.lock_port();
    ASSERT_NE(lock_port, 0) << p.err;
  }
  void TearDown() override { p.kill_now(); }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(p.ui_port); }
  // 101 is the HTTP status for the switch to WebSocket. The server asks for the token and for its
  // own origin here, so both go along; RefusesWrongTokenForeignHostAndForeignOrigin covers what
  // happens without them.
  void open_ws(WebSocket& ws) { ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin()}), 101); }
  // The next answer frame, skipping events.
  tavrik::json::Value answer(WebSocket& ws) {
    // Events may arrive between a request and its answer; they are told apart by their "ev" key.
    // Text that does not parse is skipped too, and a read that yields no frame ends the loop with
    // an empty value.
    for (;;) {
      auto f = ws.read();
      if (!f) return {};
      auto v = tavrik::json::parse(f->payload);
      if (v && !v->get("ev")) return *v;
    }
  }

  // Members are destroyed in reverse order, so p goes before root and the folder outlives the
  // program that writes in it.
  TempDir root;
  fs::path data;
  std::uint16_t lock_port = 0;
  Program p;
};

TEST_F(Running, CreatesTheDataDirectoryAndSendsReady) {
  EXPECT_TRUE(fs::is_directory(data));
  // A page that connects after start-up still learns that the engine is ready.
  WebSocket ws;
  open_ws(ws);
  auto f = ws.read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, R"({"ev":"ready","p":true})");

  // An event stream stays open after its first event, so the reply is read by hand up to the text
  // wanted and not to its end.
  int fd = tavrik::test::connect_tcp(p.ui_port);
  std::string req = "GET /events?t=" + p.token + " HTTP/1.1\r\n" + p.host() + "\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  // One read may hold part of an event or several at once, so the search runs over all that has
  // come so far. A closed connection gives n == 0 and fails with the text received.
  while (got.find("event: ready\ndata: true\n\n") == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos);
  close(fd);
}

TEST_F(Running, GetStateAnswersTheSameOverWebSocketAndPost) {
  // POST takes the arguments as the whole body, and an empty body will do for this command; over
  // the WebSocket they sit under "args", next to the id that the answer repeats.
  auto r = p.post("get_state", "");
  WebSocket ws;
  open_ws(ws);
  ws.send_text(R"({"id":7,"cmd":"get_state","args":{}})");
  auto a = answer(ws);
  ASSERT_EQ(a.get("id")->as_uint(), 7u);
  ASSERT_TRUE(a.get("ok")) << tavrik::json::to_text(a);
  EXPECT_EQ(r.status, 200);
  auto posted = tavrik::json::parse(r.body);
  ASSERT_TRUE(posted) << r.body;
  // Only the age of the last clock datagram moves between the two.
  tavrik::json::Value ws_state = *a.get("ok");
  // Erased in place from both values, so that everything else can be compared as one text.
  for (tavrik::json::Value* s : {&*posted, &ws_state}) s->as_object().find("link")->as_object().erase("ageMs");
  EXPECT_EQ(tavrik::json::to_text(*posted), tavrik::json::to_text(ws_state));
  EXPECT_TRUE(posted->get("settings")->is_object());

  auto info = p.post("app_info", "{}");
  EXPECT_EQ(info.status, 200);
  auto v = tavrik::json::parse(info.body);
  ASSERT_TRUE(v) << info.body;
  // The version is spelled out here and again in the "--version" case of
  // VersionAndUsageErrorsStartNothing; the two change together.
  EXPECT_EQ(v->get("version")->as_string(), "1.6.1");
  EXPECT_EQ(v->get("dataDir")->as_string(), data.string());
  EXPECT_EQ(v->get("tcPort")->as_uint(), 47404u);
}

TEST_F(Running, UnknownCommandsAndBadArguments) {
  struct Case {
    std::string cmd, body, error;
  };
  const std::string inv = "invalid args `";
  // The %20 in the third name is decoded to a space, hence two spaces in its expected text: the
  // name's own and the message's. An array as body counts as lacking the key, and the number
  // checks tell a negative integer from a fraction.
  const Case cases[] = {
      {"nope", "{}", "Command nope not found"},
      {"Get_state", "{}", "Command Get_state not found"},
      {"get_state%20", "{}", "Command get_state  not found"},
      {"get_log", "{}", inv + "since` for command `get_log`: command get_log missing required key since"},
      {"get_log", "[1]", inv + "since` for command `get_log`: command get_log missing required key since"},
      {"get_log", R"({"since":-1})", inv + "since` for command `get_log`: invalid value: integer `-1`, expected u64"},
      {"get_log", R"({"since":1.5})", inv + "since` for command `get_log`: invalid type: floating point `1.5`, expected u64"},
      {"resolume_watch", R"({"on":"yes"})",
       inv + "on` for command `resolume_watch`: invalid type: string \"yes\", expected a boolean"},
      {"open_path", R"({"path":3})", inv + "path` for command `open_path`: invalid type: integer `3`, expected a string"},
      {"preview_set", R"({"hash":"a","playing":true,"t":1,"fire":false,"from":"x"})",
       inv + "from` for command `preview_set`: invalid type: string \"x\", expected f64"},
  };
  WebSocket ws;
  open_ws(ws);
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    auto r = p.post(c.cmd, c.body);
    EXPECT_EQ(r.status, 400) << c.cmd;
    auto v = tavrik::json::parse(r.body);
    ASSERT_TRUE(v) << r.body;
    EXPECT_EQ(v->as_string(), c.error) << c.cmd << " " << c.body;
    // Over the WebSocket the name is JSON text and not part of a URL, so %20 would not become a
    // space and the expected error would not match.
    if (c.cmd.find('%') != std::string::npos) continue;
    ws.send_text("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + c.cmd + "\",\"args\":" + c.body + "}");
    auto a = answer(ws);
    // The id moves on here, after the request has used it, and not for the case skipped above, so
    // ids sent and ids expected stay in step.
    EXPECT_EQ(a.get("id")->as_uint(), id++);
    ASSERT_TRUE(a.get("err"));
    EXPECT_EQ(a.get("err")->as_string(), c.error);
  }
}

TEST_F(Running, InlineAndSyncCallsAreAnsweredInTheOrderSent) {
  WebSocket ws;
  open_ws(ws);
  const char* cmds[] = {"app_info", "get_state", "pad_preset", "nope", "get_log", "reanalyze"};
  std::string batch;
  for (int i = 1; i <= 60; ++i) {
    std::string cmd = cmds[i % 6];
    // One args object serves all six commands, with keys that some of them do not need. As i % 6
    // picks the command, each is sent ten times, starting with get_state for id 1.
    ws.send_text("{\"id\":" + std::to_string(i) + ",\"cmd\":\"" + cmd + "\",\"args\":{\"since\":0,\"hash\":\"x\",\"name\":\"a\"}}");
  }
  // Reading starts after all 60 requests are sent, so quick and slow commands can be pending
  // together; an answer that overtakes another shows up as a wrong id.
  for (std::uint64_t i = 1; i <= 60; ++i) {
    auto a = answer(ws);
    ASSERT_TRUE(a.get("id"));
    EXPECT_EQ(a.get("id")->as_uint(), i);
  }
}

TEST_F(Running, RefusesWrongTokenForeignHostAndForeignOrigin) {
  const std::string q = "?t=" + p.token;
  // Data routes need the token.
  EXPECT_EQ(http(p.ui_port, "POST", "/invoke/app_info", {p.host()}).status, 403);
  EXPECT_EQ(http(p.ui_port, "POST", "/invoke/app_info?t=wrong", {p.host()}).status, 403);
  // The right token with one character added: a match on the beginning must not be enough.
  EXPECT_EQ(http(p.ui_port, "POST", "/invoke/app_info?t=" + p.token + "x", {p.host()}).status, 403);
  EXPECT_EQ(http(p.ui_port, "GET", "/events?t=wrong", {p.host()}).status, 403);
  EXPECT_EQ(http(p.ui_port, "POST", "/invoke/app_info" + q, {p.host()}).status, 200);
  // The Host header must name the server itself, on every route.
  for (const char* h : {"Host: evil.example:80", "Host: localhost:1", "Host: 127.0.0.1"}) {
    EXPECT_EQ(http(p.ui_port, "POST", "/invoke/app_info" + q, {h}).status, 403) << h;
    EXPECT_EQ(http(p.ui_port, "GET", "/", {h}).status, 403) << h;
  }
  EXPECT_EQ(http(p.ui_port, "GET", "/", {}).status, 400);  // HTTP/1.1 without Host
  EXPECT_EQ(http(p.ui_port, "GET", "/", {p.host()}).status, 200);
  // A request that states a foreign origin is refused.
  EXPECT_EQ(http(p.ui_port, "POST", "/invoke/app_info" + q, {p.host(), "Origin: http://evil.example"}).status, 403);
  // WebSocket: token, host and its own origin.
  struct WsCase {
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const WsCase ws_cases[] = {
      {"/ws", {p.host(), origin()}, 403},
      {"/ws?t=nope", {p.host(), origin()}, 403},
      {"/ws" + q, {p.host()}, 403},
      {"/ws" + q, {p.host(), "Origin: http://evil.example"}, 403},
      {"/ws" + q, {p.host(), "Origin: http://localhost:" + std::to_string(p.ui_port)}, 403},
      {"/ws" + q, {"Host: evil.example", origin()}, 403},
      {"/ws" + q, {p.host(), origin()}, 101},
  };
  for (const auto& c : ws_cases) {
    WebSocket ws;
    EXPECT_EQ(ws.open(p.ui_port, c.target, c.headers), c.status) << c.target << " " << c.headers.back();
  }
}

TEST_F(Running, SecondInstanceFindsTheFirstAndExits) {
  Program second;
  // Given the first program's lock port, the second one finds it in use by a Tavrik and ends with
  // 0, unlike the clash over the data folder below, which ends with 1.
  second.start_headless(data, {}, lock_port);
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_NE(second.err.find("Tavrik is already running\n"), std::string::npos) << second.err;

  // The listener answers exactly "tavrik:show" and nothing else.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Two of the three probes expect silence, so recv has to give up by itself: after 300 ms it
  // returns -1.
  timeval tv{0, 300 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(lock_port);
  char buf[64];
  // The exact text comes last: its answer shows that the listener was still there while the other
  // two got none.
  for (std::string probe : {"tavrik:show\n", "tavrik:shoX", "tavrik:show"}) {
    sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (probe == "tavrik:show")
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "tavrik:here");
    else
      EXPECT_LT(n, 0) << probe;
  }
  close(fd);
}

// With the one-instance port held by someone else, or another port set, the
// folder's own lock still keeps a second program from writing over the first's files.
TEST_F(Running, SecondProgramOnTheDataFolderEndsWithoutChangingIt) {
  // Gives settings.json a known content, against which a write by another program would show.
  ASSERT_EQ(p.post("set_settings", R"({"patch":{"lang":"vi"}})").status, 200);
  const std::string settings = tavrik::test::read_file(data / "settings.json");
  const std::string line =
      "[Tavrik] another Tavrik is using the data folder " + data.string() + ": this one ends without changing it\n";
  // Neither value leads to the first program's port, so the one-instance check does not end the
  // second program and the folder's lock has to.
  for (const std::uint16_t port : {tavrik::test::free_udp_port(), std::uint16_t{0}}) {
    Program second;
    second.start_headless(data, {}, port);  // 0: a port of its own as well
    EXPECT_EQ(second.wait_exit(60s), 1) << second.err;
    EXPECT_NE(second.err.find(line), std::string::npos) << second.err;
    // The "ui" line is missing as well: the second program ends before it announces a page server.
    EXPECT_EQ(second.err.find("[Tavrik] ui "), std::string::npos) << second.err;
  }
  EXPECT_EQ(tavrik::test::read_file(data / "settings.json"), settings);
  // The first one goes on, and its folder is free once it ends.
  EXPECT_EQ(p.post("get_state", "null").status, 200);
  p.kill_now();
  Program next;
  next.start_headless(data);
  EXPECT_TRUE(next.wait_ui()) << next.err;
}

TEST_F(Running, QuitAppAnswersNullAndExitsZero) {
  // The answer has to go out before the program ends, or the post would come back without its 200.
  auto r = p.post("quit_app", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(p.wait_exit(30s), 0);
}

TEST_F(Running, SigtermRunsTheExitSequence) {
  // Taken before the signal is sent, so the interval covers the whole exit sequence, pause
  // included.
  auto t0 = std::chrono::steady_clock::now();
  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait_exit(30s), 0);
  // The fire thread acknowledges at once; the 20 ms pause before the bye follows.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
}

TEST(App, OpenPathStartsTheOpenerWithAnAbsolutePathAndNoInheritedSockets) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "bin");
  fs::create_directories(root / "work" / "-x");
  // A stand-in opener that records its arguments and stays a while. The
  // record appears whole: written under another name, then renamed.
  {
    const std::string args = (root / "args").string();
    std::ofstream s(root / "bin" / "xdg-open");
    // The script writes one argument per line. Its three seconds of sleep keep it alive past the
    // end of the program, so that a socket it had inherited would still hold its port when the
    // binds below try it.
    s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << args << ".part\" && mv \"" << args << ".part\" \"" << args
      << "\"\nsleep 3\n";
  }
  // Without the execute permission the search through PATH would not run this file.
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  Program p;
  std::string path = std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  // The program starts in root/work, where "-x" is a folder.
  fs::path before = fs::current_path();
  // A child process inherits the working directory. It is put back right after the start, before
  // an ASSERT can leave the test, so that later tests are not affected.
  fs::current_path(root / "work");
  p.start_headless(root / "data", {{"PATH", (root / "bin").string() + ":" + path}});
  fs::current_path(before);
  ASSERT_TRUE(p.wait_ui()) << p.err;
  const std::uint16_t lock = p.lock_port();
  ASSERT_NE(lock, 0) << p.err;
  auto missing = p.post("open_path", R"({"path":"no/such/thing"})");
  EXPECT_EQ(missing.body, R"({"error":"path does not exist","ok":false})");
  // A relative path that looks like an option reaches the opener absolute.
  auto ok = p.post("open_path", R"({"path":"-x"})");
  EXPECT_EQ(ok.body, R"({"ok":true})");
  // A minute: a machine whose every core is busy twice over has taken seconds to start it.
  for (int i = 0; i < 3000 && !fs::exists(root / "args"); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream a(root / "args");
  std::string arg;
  std::getline(a, arg);
  EXPECT_EQ(arg, (root / "work" / "-x").string());
  // The opener still runs; with the program gone, its ports are free at once.
  p.kill_now();
  // No SO_REUSEADDR on this one: the bind fails if any process still holds the port, the opener
  // included.
  int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in la{};
  la.sin_family = AF_INET;
  la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  la.sin_port = htons(lock);
  EXPECT_EQ(bind(u, reinterpret_cast<sockaddr*>(&la), sizeof la), 0) << "the lock port stayed taken";
  close(u);
  int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  la.sin_port = htons(p.ui_port);
  int one = 1;
  // Connections from the requests above may linger in TIME_WAIT and would block a plain bind. The
  // option passes over those, while a socket still listening on the port makes the bind fail all
  // the same.
  setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_EQ(bind(t, reinterpret_cast<sockaddr*>(&la), sizeof la), 0) << "the page server port stayed taken";
  close(t);
}

TEST(App, ResolumeCheckSwitchTakesTheArgumentsAfterIt) {
  // What follows it is the check's own.
  TempDir home;
  const std::filesystem::path report = home.path() / "r.txt";
  Program p;
  // The port given to --rest is a free one, so nothing answers there and the check cannot read a
  // composition.
  p.start({{"TAVRIK_HEADLESS", "1"}, {"HOME", home.path().string()}, {"TAVRIK_NO_RES_PREFS", "1"}},
          {"--resolume-check", report.string(), "--yes", "--rest", std::to_string(tavrik::test::free_tcp_port())});
  EXPECT_EQ(p.wait_exit(30s), 2);
  // Exit code 2 is also what a usage error gives; this line of the report shows that the check
  // itself ran and took its arguments.
  EXPECT_NE(tavrik::test::read_file(report).find("✘ Không đọc được composition từ http://127.0.0.1:"), std::string::npos);
}

// What `tavrik ARGS` writes on standard output and standard error, and its
// exit code; a program still running after a minute is killed (code -1).
struct ConsoleRun {
  std::string out;
  // Stays -1 as well when the program could not be started or was ended by a signal.
  int code = -1;
};
ConsoleRun run_console(const std::vector<std::string>& args, const fs::path& home,
                       const std::map<std::string, std::string>& more_env = {}) {
  std::vector<std::string> argv{TAVRIK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env{{"HOME", home.string()}, {"TAVRIK_HEADLESS", "1"}, {"TAVRIK_NO_RES_PREFS", "1"}};
  // insert leaves keys that are already there alone, so more_env can add variables but not replace
  // the three above.
  env.insert(more_env.begin(), more_env.end());
  const tavrik::test::Spawned s = tavrik::test::spawn_piped(argv, env, true);
  ConsoleRun r;
  if (s.pid < 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buf[4096];
  for (;;) {
    // Worked out anew on each pass from one fixed deadline, so a program that keeps printing
    // cannot stretch its minute.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pf{s.out, POLLIN, 0};
    // The count is tested first because poll takes a negative timeout as no limit. A result of 0
    // is a timeout and a negative one an error; both end in the kill.
    if (left.count() <= 0 || poll(&pf, 1, static_cast<int>(left.count())) <= 0) {
      kill(s.pid, SIGKILL);
      break;
    }
    const ssize_t n = read(s.out, buf, sizeof buf);
    // 0 means that every holder of the pipe's write end has closed it, which is the normal end of
    // a run.
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(s.out);
  int status = 0;
  // Needed after a kill too: it collects the ended child, which would otherwise stay as a zombie,
  // and yields the status for the exit code.
  waitpid(s.pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(App, HelpAloneOnTheCommandLinePrintsTheUsageAndExits) {
  for (const char* flag : {"--help", "-h"}) {
    TempDir home;
    const ConsoleRun r = run_console({flag}, home.path());
    EXPECT_EQ(r.code, 0) << flag;
    for (const char* word : {"--selftest", "--resolume-check", "--workers N", "--version", "TAVRIK_HEADLESS", "TAVRIK_DATA_DIR"})
      EXPECT_NE(r.out.find(word), std::string::npos) << flag << " lacks " << word;
    EXPECT_EQ(r.out.find("[Tavrik] ui "), std::string::npos) << "the program started";
    // HOME points to the temporary folder, so a data folder in its default place would show up
    // here.
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "no data folder for a usage text";
  }
}

TEST(App, VersionAndUsageErrorsStartNothing) {
  const std::string usage =
      "Usage: tavrik [--selftest | --resolume-check [REPORT] [OPTIONS] | --version | --help]\n"
      "Try 'tavrik --help' for the switches and the environment.\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // Unknown switches and stray arguments are reported ahead of the rule that a switch stands
  // alone: "--selftest --hepl" names --hepl. Among known switches the message names the one that
  // allows no company, so "--resolume-check --help" blames --help. With two of that kind it is the
  // one given first. --resolume-check takes one report path; a second plain word is unexpected.
  const Case cases[] = {
      {{"--version"}, 0, "Tavrik 1.6.1\n"},
      {{"--hepl"}, 2, "tavrik: unknown switch '--hepl'\n" + usage},
      {{"-x"}, 2, "tavrik: unknown switch '-x'\n" + usage},
      {{"--selftest=1"}, 2, "tavrik: unknown switch '--selftest=1'\n" + usage},
      {{"--Selftest"}, 2, "tavrik: unknown switch '--Selftest'\n" + usage},
      {{"song.mp3"}, 2, "tavrik: unexpected argument 'song.mp3'\n" + usage},
      {{"--help", "extra"}, 2, "tavrik: unexpected argument 'extra'\n" + usage},
      {{"--version", "--help"}, 2, "tavrik: '--version' takes no other argument\n" + usage},
      {{"-h", "-h"}, 2, "tavrik: '-h' takes no other argument\n" + usage},
      {{"--selftest", "--hepl"}, 2, "tavrik: unknown switch '--hepl'\n" + usage},
      {{"--help", "--selftest"}, 2, "tavrik: '--help' takes no other argument\n" + usage},
      {{"--selftest", "--version"}, 2, "tavrik: '--selftest' takes no other argument\n" + usage},
      {{"song.mp3", "--selftest"}, 2, "tavrik: unexpected argument 'song.mp3'\n" + usage},
      {{"--other", "--resolume-check"}, 2, "tavrik: unknown switch '--other'\n" + usage},
      {{"--version", "--resolume-check"}, 2, "tavrik: '--version' takes no other argument\n" + usage},
      {{"--resolume-check", "--hepl"}, 2, "tavrik: unknown switch '--hepl'\n" + usage},
      {{"--resolume-check", "r.txt", "--yes", "extra"}, 2, "tavrik: unexpected argument 'extra'\n" + usage},
      {{"--resolume-check", "--help"}, 2, "tavrik: '--help' takes no other argument\n" + usage},
      {{"--resolume-check", "r.txt", "--resolume-check"}, 2, "tavrik: '--resolume-check' given twice\n" + usage},
      {{"--selftest", "--resolume-check", "--al"}, 2, "tavrik: unknown switch '--al'\n" + usage},
  };
  for (const Case& c : cases) {
    TempDir home;
    const fs::path data = home.path() / "data";
    // With the data folder set by variable, both places are checked below: the one named here and
    // the default one under HOME.
    const ConsoleRun r = run_console(c.args, home.path(), {{"TAVRIK_DATA_DIR", data.string()}});
    std::string name;
    for (const std::string& a : c.args) name += (name.empty() ? "" : " ") + a;
    EXPECT_EQ(r.code, c.code) << name;
    // The whole output is compared, so a start-up line before or after the message would fail the
    // case too.
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_FALSE(fs::exists(data)) << name << " made the data folder";
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << name;
  }
}

}  // namespace
