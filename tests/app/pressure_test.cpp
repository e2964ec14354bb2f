// Pressure from outside that must neither end nor hold the program: a flood
// of large answers under an address-space limit, and a /dev/shm too small for
// the JACK client library's database.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands_support.h"
#include "own_mounts.h"
#include "program.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::test::Program;

namespace {

using Clock = std::chrono::steady_clock;

// Everything the server sends on `fd` until it closes the connection (or
// `limit` passes without a byte).
std::string read_to_end(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

class Pressure : public tavrik::test::CommandsRunning {};

// The answer of `cmd` once `p` takes it, within a minute: while a burst's
// room is not yet given back, or an analysis takes it, calls are refused as
// out of memory. Nothing when every try was refused.
std::optional<tavrik::json::Value> once_taken(Program& p, const std::string& cmd, const std::string& args) {
  const auto end = Clock::now() + 60s;
  for (;;) {
    const tavrik::test::HttpResponse r = p.post(cmd, args);
    if (r.status == 200) return tavrik::test::parse_json(r.body);
    EXPECT_EQ(r.body, "\"out of memory\"") << cmd;
    if (Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

bool answers_again(Program& p) { return once_taken(p, "app_info", "").has_value(); }

// Holds the address space of `p` to what it uses now and 256 MiB more.
void cap_address_space(Program& p) {
  const long idle_kib = tavrik::test::proc_status(p.pid, "VmSize");
  ASSERT_GT(idle_kib, 0);
  constexpr long kRoomKib = 256 * 1024;
  const std::string limit = std::to_string((idle_kib + kRoomKib) * 1024);
  ASSERT_EQ(std::system(("prlimit --pid " + std::to_string(p.pid) + " --as=" + limit).c_str()), 0);
}

// 200 get_song of song `id` at once, each on a connection of its own; their sockets.
std::vector<int> send_flood(Program& p, const std::string& id) {
  constexpr int kCalls = 200;
  const std::string body = "{\"hash\":\"" + id + "\"}";
  const std::string request = "POST /invoke/get_song?t=" + p.token + " HTTP/1.1\r\n" + p.host() +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  std::vector<int> calls;
  for (int i = 0; i < kCalls; ++i) {
    const int fd = tavrik::test::connect_tcp(p.ui_port);
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    calls.push_back(fd);
  }
  return calls;
}

// 200 get_song of a long song at once over HTTP, with the address space held
// to a little more than the idle program uses: each call is answered with the
// song or refused for want of memory (or its connection closed), and the
// program is still there and answers after.
TEST_F(Pressure, AFloodOfLargeAnswersUnderAnAddressSpaceLimitLeavesTheProgramUp) {
  const std::string id = open(track("long.wav", 22050, 240.0));
  ready(id);
  cap_address_space(p);

  const std::vector<int> calls = send_flood(p, id);
  const std::string song_start = "\r\n\r\n{";
  for (int fd : calls) {
    const std::string got = read_to_end(fd, 120s);
    ::close(fd);
    const bool song = got.rfind("HTTP/1.1 200", 0) == 0 && got.find(id) != std::string::npos;
    const bool refused = got.rfind("HTTP/1.1 400", 0) == 0 &&
                         (got.ends_with("\r\n\r\n\"out of memory\"") ||
                          got.ends_with("\r\n\r\n\"unable to start a task for command get_song\""));
    EXPECT_TRUE(song || refused || got.empty()) << got.substr(0, 300);
  }
  EXPECT_FALSE(p.wait_exit(0ms)) << p.err;
  EXPECT_TRUE(answers_again(p)) << p.err;
}

// The same flood over HTTP, with a burst of get_song over WebSockets beside
// it, under the same limit: the program lives through both, and then still
// analyses a new 3-second song (its first analysis of that length, whose
// transforms need memory of their own).
TEST_F(Pressure, AfterAFloodBesideAWebSocketBurstUnderTheLimitTheNextSongIsAnalysed) {
  const std::string id = open(track("long.wav", 22050, 240.0));
  ready(id);
  const std::filesystem::path next = track("next.wav", 44100, 3.0);
  cap_address_space(p);

  constexpr int kSockets = 8, kPerSocket = 25;
  std::vector<std::string> messages;
  for (int i = 0; i < kPerSocket; ++i)
    messages.push_back("{\"id\":" + std::to_string(i) + ",\"cmd\":\"get_song\",\"args\":{\"hash\":\"" + id + "\"}}");
  const std::string burst = tavrik::test::text_frames(messages);
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(p.ui_port);
  std::vector<std::unique_ptr<tavrik::test::WebSocket>> sockets;
  for (int i = 0; i < kSockets; ++i) {
    auto ws = std::make_unique<tavrik::test::WebSocket>();
    if (ws->open(p.ui_port, "/ws?t=" + p.token, {p.host(), origin}) != 101) break;  // refused for want of memory
    ws->send_raw(burst);
    sockets.push_back(std::move(ws));
  }
  const std::vector<int> calls = send_flood(p, id);
  // Each socket reads its answers (or its end) while the calls are answered.
  std::vector<std::thread> readers;
  for (auto& ws : sockets)
    readers.emplace_back([&ws] {
      for (int got = 0; got < kPerSocket;) {
        auto f = ws->read(std::chrono::seconds(120));
        if (!f || f->opcode == 8) return;
        if (f->payload.find("\"id\"") != std::string::npos) ++got;
      }
    });
  for (int fd : calls) {
    read_to_end(fd, 120s);
    ::close(fd);
  }
  for (auto& r : readers) r.join();
  sockets.clear();
  ASSERT_FALSE(p.wait_exit(0ms)) << p.err;
  EXPECT_TRUE(answers_again(p)) << p.err;

  const std::optional<Value> opened =
      once_taken(p, "open_files", tavrik::json::to_text(Value(tavrik::json::Object{{"paths", tavrik::json::Array{next.string()}}})));
  ASSERT_TRUE(opened && opened->is_array() && opened->as_array().size() == 1) << p.err;
  const Value* next_id = opened->as_array()[0].get("hash");
  ASSERT_TRUE(next_id) << tavrik::json::to_text(*opened);
  const std::string args = "{\"hash\":\"" + next_id->as_string() + "\"}";
  std::string state;
  for (const auto end = Clock::now() + 120s; Clock::now() < end && state != "ready" && state != "error";) {
    const std::optional<Value> song = once_taken(p, "get_song", args);
    ASSERT_TRUE(song) << p.err;
    const Value* st = song->get("status");
    state = st && st->get("state") ? st->get("state")->as_string() : "";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(state, "ready");
  EXPECT_FALSE(p.wait_exit(0ms)) << p.err;
}

// How long `p`, started on `data`, takes until its page answers get_state.
std::chrono::duration<double> time_to_page(Program& p, const fs::path& data) {
  const auto t0 = Clock::now();
  p.start_headless(data);
  if (!p.wait_ui()) return std::chrono::hours(1);
  EXPECT_EQ(p.post("get_state", "null").status, 200) << p.err;
  return Clock::now() - t0;
}

// Fills the file `p` with zero bytes up to `bytes`, or as far as its file
// system lets it; the file keeps the whole size, backed or not.
void fill(const fs::path& p, std::size_t bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  const std::vector<char> zeros(64 * 1024);
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t n = ::write(fd, zeros.data(), std::min(zeros.size(), bytes - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

// A /dev/shm with room for only a part of the JACK client library's
// database, in the states a machine meets: a small one, the same left full by
// a client that faulted on it (its files larger than what backs them; a
// client after it waits inside the library for some 18 s), and a large one
// nearly full. On each the JACK client would fault on pages tmpfs cannot
// back. The program stays up, gives JACK up as a system it cannot reach, and
// its page answers about as soon after the start as on a /dev/shm with room;
// so do the MIDI commands and a change of the port.
TEST(SmallSharedMemory, TheProgramStaysUpAndItsPageAndMidiCommandsAnswer) {
  tavrik::test::with_own_mounts([] {
    tavrik::TempDir dir;
    // The same start with room in /dev/shm, on this machine as busy as it is now.
    ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr), 0);
    std::chrono::duration<double> with_room;
    {
      Program p;
      with_room = time_to_page(p, dir.path() / "with-room");
    }
    const fs::path db = fs::path("/dev/shm") / ("jack_db-" + std::to_string(::getuid()));
    struct Case {
      const char* name;
      const char* size;
      std::function<void()> leave;  // what is on /dev/shm before the start
    };
    const Case cases[] = {
        {"a 256k /dev/shm", "size=256k", [] {}},
        {"a 256k /dev/shm that a faulted client left full", "size=256k",
         [&] {
           fs::create_directory(db);
           for (const char* f : {"metadata.db", "__db.003", "__db.002"}) fill(db / f, 0);
           fill(db / "__db.001", 352255);
         }},
        {"a 4m /dev/shm with 128k left", "size=4m", [] { fill("/dev/shm/taken", (4096 - 128) * 1024); }},
    };
    // The deadline of each MIDI client, with room for a busy machine, and
    // well under the library's own wait.
    constexpr std::chrono::seconds kLateBy{8};
    const std::string no_system = fs::exists("/dev/snd/seq") ? "" : "no MIDI system: ";
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", 0, c.size), 0);
      c.leave();
      const fs::path data = dir.path() / ("data" + std::to_string(n++));
      tavrik::test::write_file(data / "settings.json", R"({"midiOut":true,"midiPort":"Tavrik Test Port"})");
      Program p;
      const auto small = time_to_page(p, data);
      EXPECT_LT(small, with_room + kLateBy) << "the page answered " << small.count() << " s after the start, "
                                            << with_room.count() << " s with room in /dev/shm";
      for (const char* cmd : {"midi_ports", "set_settings", "get_state"}) {
        const auto t1 = Clock::now();
        const std::string args =
            std::string(cmd) == "set_settings" ? R"({"patch":{"midiPort":"Another Port"}})" : "null";
        const tavrik::test::HttpResponse r = p.post(cmd, args);
        EXPECT_EQ(r.status, 200) << cmd << " " << p.err;
        const std::chrono::duration<double> took = Clock::now() - t1;
        EXPECT_LT(took, kLateBy) << cmd << " answered after " << took.count() << " s";
        if (std::string(cmd) == "midi_ports") {
          EXPECT_EQ(r.body.rfind('[', 0), 0u) << r.body;
        }
        // Without an ALSA sequencer JACK was the one system left, and it is given up.
        if (std::string(cmd) == "get_state" && !no_system.empty()) {
          EXPECT_NE(r.body.find("\"" + no_system), std::string::npos) << r.body.substr(0, 2000);
        }
      }
      EXPECT_FALSE(p.wait_exit(0ms)) << p.err;
    }
  });
}

}  // namespace
