// A JACK server that stops (SIGSTOP, as a hung driver or a suspended audio
// device does) while the program has a MIDI port open on it. A settings
// change that changes or turns off the MIDI output answers within 2.5 s, and
// quit_app ends the program as soon; another page's reads are answered all
// the while. The server, its port and the program run in a /dev/shm of their
// own, where the JACK library keeps its sockets and its database.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fire/peers.h"
#include "json/json.h"
#include "own_mounts.h"
#include "program.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::json::Value;
using tavrik::test::Child;
using tavrik::test::Program;
using tavrik::test::WebSocket;
using Clock = std::chrono::steady_clock;

namespace {

// The input port of jack_midi_dump, the program's MIDI output.
constexpr const char* kMonitorPort = "midi-monitor:input";
// What a stopped server may cost an edit or the exit: a new JACK client's
// deadline (2 s), the old port's close running meanwhile, and a little.
constexpr auto kAnswersWithin = 2500ms;
// Far under the seconds a stopped server held the loop, well over a busy
// machine's turn of it.
constexpr auto kReadsWithin = 1s;

bool open_page(WebSocket& ws, const Program& p) {
  return ws.open(p.ui_port, "/ws?t=" + p.token, {p.host(), "Origin: http://127.0.0.1:" + std::to_string(p.ui_port)}) ==
         101;
}

// The answer to call `id` on `ws` (events are skipped), or null when none
// came within `limit` or the connection ended.
Value answer_of(WebSocket& ws, std::uint64_t id, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    auto f = ws.read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (!f) break;
    auto v = tavrik::json::parse(f->payload);
    if (v && v->get("id") && v->get("id")->as_uint() == id) return std::move(*v);
  }
  return Value();
}

// Runs a command until it exits 0 or 30 s pass: the server may still be starting.
bool eventually_ok(const std::string& command) {
  for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (std::system(command.c_str()) == 0) return true;
  return false;
}

// The MIDI output's name in the state once it is `want`, within a minute: a
// starved server now and then fails a client's opening, and the port is
// named again, as a user would.
bool midi_output_reaches(Program& p, const std::string& want) {
  for (const auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
    const Value state = tavrik::test::parse_json(p.post("get_state", "null").body);
    const Value* midi = state.get("midi");
    if (midi && midi->get("name") && midi->get("name")->as_string() == want) return true;
    if (midi && midi->get("error") && !midi->get("error")->as_string().empty()) {
      p.post("set_settings", R"({"patch":{"midiPort":""}})");
      p.post("set_settings", R"({"patch":{"midiPort":")" + want + "\"}}");
    }
  }
  return false;
}

// Asks get_state on its own page until stopped, and keeps the longest wait
// for an answer.
class StateReader {
 public:
  explicit StateReader(const Program& p) {
    ok_ = open_page(ws_, p);
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  bool ok() const { return ok_; }
  // The longest wait; with `count_unanswered`, a call still unanswered counts as the time it waited.
  Clock::duration stop(bool count_unanswered) {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return count_unanswered && asked_ ? std::max(longest_, Clock::now() - *asked_) : longest_;
  }
  ~StateReader() { stop(false); }

 private:
  void run() {
    for (std::uint64_t id = 1; !done_; ++id) {
      asked_ = Clock::now();
      ws_.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_state"})");
      // Read in short steps, so that a reader that gets no answer still stops.
      while (!done_) {
        if (!answer_of(ws_, id, 100ms).is_null()) {
          longest_ = std::max(longest_, Clock::now() - *asked_);
          asked_.reset();
          break;
        }
        std::this_thread::sleep_for(5ms);  // the connection may have ended
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  WebSocket ws_;
  bool ok_ = false;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::optional<Clock::time_point> asked_;  // of the call not yet answered
  Clock::duration longest_{};
};

// Lets a stopped server go on, before anything waits on it: its clients' ends do.
struct Resumed {
  pid_t pid;
  ~Resumed() { ::kill(pid, SIGCONT); }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(StoppedJackServer, TheMidiOutputChangesAndTheProgramEndsPromptly) {
  struct Case {
    const char* what;
    const char* message;  // call 7 of the page
    bool quits;
  };
  const Case cases[] = {
      {"another port", R"({"id":7,"cmd":"set_settings","args":{"patch":{"midiPort":"elsewhere:in"}}})", false},
      {"the output off", R"({"id":7,"cmd":"set_settings","args":{"patch":{"midiOut":false}}})", false},
      {"quit", R"({"id":7,"cmd":"quit_app"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavrik::test::with_own_mounts([&] {
      ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr), 0);
      const std::string server = "tavrik-stop-" + std::to_string(::getpid());
      ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
      ::setenv("JACK_NO_START_SERVER", "1", 1);
      Child jackd({"nice", "-n", "-15", "jackd", "-n", server, "--no-realtime", "-d", "dummy"});
      ASSERT_TRUE(eventually_ok("jack_wait -c 2>/dev/null | grep -qx running")) << "jackd did not start";
      Child monitor({"jack_midi_dump"});
      ASSERT_TRUE(eventually_ok(std::string("jack_lsp ") + kMonitorPort + " 2>/dev/null | grep -q ."));

      tavrik::TempDir dir;
      const fs::path data = dir.path() / "data";
      tavrik::test::write_file(data / "settings.json",
                               std::string(R"({"midiOut":true,"midiPort":")") + kMonitorPort + "\"}");
      Program p;
      p.start_headless(data);
      ASSERT_TRUE(p.wait_ui()) << p.err;
      ASSERT_TRUE(midi_output_reaches(p, kMonitorPort)) << "the port did not open";
      WebSocket page;
      ASSERT_TRUE(open_page(page, p));
      StateReader reader(p);
      ASSERT_TRUE(reader.ok());

      const Resumed resumed{jackd.pid()};  // ends first: the server goes on before its clients end
      ASSERT_EQ(::kill(jackd.pid(), SIGSTOP), 0);
      const auto t0 = Clock::now();
      page.send_text(c.message);
      const Value answer = answer_of(page, 7, 10s);
      const auto answered = Clock::now() - t0;
      EXPECT_FALSE(answer.is_null()) << "no answer in 10 s";
      EXPECT_EQ(answer.get("error"), nullptr) << tavrik::json::to_text(answer);
      EXPECT_LT(answered, kAnswersWithin) << "answered after " << seconds(answered) << " s";
      if (c.quits) {
        const std::optional<int> code = p.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(
            kAnswersWithin - std::min<Clock::duration>(Clock::now() - t0, kAnswersWithin)));
        EXPECT_EQ(code, std::optional<int>(0)) << "the program had not ended " << seconds(kAnswersWithin)
                                               << " s after quit_app";
      }
      const Clock::duration read_wait = reader.stop(!c.quits);
      EXPECT_LT(read_wait, kReadsWithin) << "another page's get_state waited " << seconds(read_wait) << " s";
    });
  }
}

}  // namespace
