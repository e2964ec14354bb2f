// Edits as the user meets them: the whole program, headless, with a short
// song opened, and pages that do not wait for their answers.
//  - bursts: a page sends 50 save_song of the song at once, each naming the
//    first pad after its place; how many bursts were answered out of the
//    order sent, and how many left an earlier edit stored (also after a start);
//  - behind the network: a Resolume that takes connections and never answers
//    (each refresh waits out its time-out), flooded with 200 resolume_refresh
//    over HTTP, or by 9 pages of 8 each; meanwhile another page saves the
//    song once a second, and the slowest and the middle wait of its saves;
//  - beside slow edits: another page asks get_state every 10 ms, and its
//    slowest and middle wait are told while nothing is edited, while a page
//    saves the song with 512 pads of 8 targets (some 3.9 MB) again and again,
//    and while, with a MIDI port open on a JACK server that is stopped
//    (SIGSTOP, as a hung driver does), a settings change names another port
//    or turns the output off, or quit_app ends the program; with how long
//    each took.
//
//   tavrik_bench_edits [PROGRAM [BURSTS]]   (default: this build's program, 36)
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "json/write.h"
#include "largest_doc.h"
#include "program.h"
#include "support/files.h"
#include "support/silent_peer.h"
#include "synth_wav.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrik::json::Value;
using tavrik::test::Program;
using tavrik::test::WebSocket;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Asks get_state on a page of its own every 10 ms and keeps each wait for
// an answer, in seconds.
class StateReader {
 public:
  StateReader(Program& p) {
    ok_ = ws_.open(p.ui_port, "/ws?t=" + p.token, {p.host(), "Origin: http://127.0.0.1:" + std::to_string(p.ui_port)}) ==
          101;
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~StateReader() { stop(); }
  bool ok() const { return ok_; }
  // The waits since the last call, a call still unanswered counted as its wait so far.
  std::vector<double> take() {
    std::lock_guard lock(waits_mutex_);
    std::vector<double> out = std::move(waits_);
    waits_.clear();
    if (asked_) out.push_back(seconds_since(*asked_));
    return out;
  }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (std::uint64_t id = 1; !done_; ++id) {
      {
        std::lock_guard lock(waits_mutex_);
        asked_ = Clock::now();
      }
      ws_.send_text("{\"id\":" + std::to_string(id) + ",\"cmd\":\"get_state\"}");
      bool answered = false;
      while (!done_ && !answered) {
        auto f = ws_.read(100ms);
        if (!f) continue;
        auto v = tavrik::json::parse(f->payload);
        answered = v && v->get("id") && v->get("id")->as_uint() == id;
      }
      if (!answered) return;
      {
        std::lock_guard lock(waits_mutex_);
        waits_.push_back(seconds_since(*asked_));
        asked_.reset();
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  WebSocket ws_;
  bool ok_ = false;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex waits_mutex_;
  std::vector<double> waits_;
  std::optional<Clock::time_point> asked_;
};

// "slowest S s, middle M s of N".
std::string slowest_and_middle(std::vector<double> waits) {
  if (waits.empty()) return "no answer";
  std::sort(waits.begin(), waits.end());
  char line[96];
  std::snprintf(line, sizeof line, "slowest %6.3f s, middle %6.3f s of %zu", waits.back(), waits[waits.size() / 2],
                waits.size());
  return line;
}

Value parsed(const std::string& text) {
  auto v = tavrik::json::parse(text);
  return v ? std::move(*v) : Value();
}

class Bench {
 public:
  Bench(std::string program, fs::path root) : program_(std::move(program)), root_(std::move(root)) {}

  bool start() {
    p_ = std::make_unique<Program>();
    p_->program = program_;
    p_->start_headless(root_ / "data", {{"TAVRIK_NO_RES_PREFS", "1"}});
    return p_->wait_ui();
  }
  bool prepare() {
    const fs::path song = root_ / "song.wav";
    tavrik::test::write_file(song, tavrik::test::wav_bytes(22050, tavrik::test::click_track(22050, 2.0)));
    if (!start()) return false;
    Value opened = parsed(p_->post("open_files", "{\"paths\":[\"" + song.string() + "\"]}").body);
    if (!opened.is_array() || opened.as_array().empty() || !opened.as_array()[0].get("hash")) return false;
    hash_ = opened.as_array()[0].get("hash")->as_string();
    const auto end = Clock::now() + 5min;
    while (Clock::now() < end) {
      if (p_->post("get_song", "{\"hash\":\"" + hash_ + "\"}").body.find("\"state\":\"ready\"") != std::string::npos) {
        doc_ = *parsed(p_->post("get_doc", "{\"hash\":\"" + hash_ + "\"}").body).get("doc");
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void bursts(int count) {
    constexpr int kSaves = 50;
    int out_of_order = 0, earlier_stored = 0;
    for (int b = 0; b < count; ++b) {
      WebSocket ws;
      if (!open(ws)) return;
      std::vector<std::string> saves;
      for (int n = 1; n <= kSaves; ++n) saves.push_back(save_message(n, name(b, n)));
      std::thread sender([&ws, burst = tavrik::test::text_frames(saves)] { ws.send_raw(burst); });
      std::uint64_t last = 0;
      bool ordered = true;
      for (int n = 0; n < kSaves;) {
        auto f = ws.read(60s);
        if (!f) break;
        Value v = parsed(f->payload);
        if (!v.get("id")) continue;
        ++n;
        ordered = ordered && v.get("id")->as_uint() > last;
        last = v.get("id")->as_uint();
      }
      sender.join();
      out_of_order += ordered ? 0 : 1;
      earlier_stored += stored_name() == name(b, kSaves) ? 0 : 1;
    }
    std::string after = "not read";
    p_->kill_now();
    if (start()) after = stored_name() == name(count - 1, kSaves) ? "the last edit" : "an earlier edit";
    std::printf("bursts of %d saves: %d of %d answered out of order, %d of %d left an earlier edit stored; "
                "after a start: %s\n",
                kSaves, out_of_order, count, earlier_stored, count, after.c_str());
    std::fflush(stdout);
  }

  // `pages` pages each send `each` refreshes, or `http` refreshes over HTTP;
  // another page saves once a second meanwhile.
  void behind_network(const char* what, int http, int pages, int each) {
    p_->kill_now();
    if (!start()) return;
    tavrik::test::SilentPeer silent;
    p_->post("set_settings", "{\"patch\":{\"resolume\":{\"host\":\"127.0.0.1\",\"restPort\":" +
                                 std::to_string(silent.port()) + "}}}");
    std::vector<int> flood;
    const std::string request = "POST /invoke/resolume_refresh?t=" + p_->token + " HTTP/1.1\r\n" + p_->host() +
                                "\r\nContent-Length: 0\r\n\r\n";
    for (int i = 0; i < http; ++i) {
      const int fd = tavrik::test::connect_tcp(p_->ui_port);
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      flood.push_back(fd);
    }
    std::vector<std::unique_ptr<WebSocket>> askers;
    for (int i = 0; i < pages; ++i) {
      askers.push_back(std::make_unique<WebSocket>());
      if (!open(*askers.back())) return;
      std::vector<std::string> refreshes;
      for (int n = 1; n <= each; ++n)
        refreshes.push_back("{\"id\":" + std::to_string(n) + ",\"cmd\":\"resolume_refresh\"}");
      askers.back()->send_raw(tavrik::test::text_frames(refreshes));
    }
    std::this_thread::sleep_for(500ms);
    WebSocket saver;
    if (!open(saver)) return;
    std::vector<double> waits;
    for (int n = 1; n <= 10; ++n) {
      const auto t0 = Clock::now();
      saver.send_text(save_message(n, "wait " + std::to_string(n)));
      for (;;) {
        auto f = saver.read(120s);
        if (!f || parsed(f->payload).get("id")) break;
      }
      waits.push_back(seconds_since(t0));
      std::this_thread::sleep_for(1s);
    }
    std::sort(waits.begin(), waits.end());
    std::printf("%-36s another page's save: slowest %6.3f s, middle %6.3f s of %zu\n", what, waits.back(),
                waits[waits.size() / 2], waits.size());
    std::fflush(stdout);
    for (int fd : flood) ::close(fd);
  }

  // Another page's get_state while nothing is edited, then while a page
  // saves the song with the most pads and targets a document holds, names
  // long enough to make some 3.9 MB of it.
  void beside_large_saves() {
    p_->kill_now();
    if (!start()) return;
    StateReader reader(*p_);
    WebSocket saver;
    if (!reader.ok() || !open(saver)) return;
    std::this_thread::sleep_for(3s);
    std::printf("%-44s another page's get_state: %s\n", "nothing edited:", slowest_and_middle(reader.take()).c_str());
    const Value big = tavrik::test::largest_doc(doc_);
    const std::string message = "{\"id\":1,\"cmd\":\"save_song\",\"args\":{\"doc\":" + tavrik::json::to_text(big) + "}}";
    std::vector<double> saves;
    bool stored = true;
    reader.take();
    for (int n = 0; n < 10; ++n) {
      const auto t0 = Clock::now();
      saver.send_text(message);
      for (;;) {
        auto f = saver.read(120s);
        if (!f) return;
        Value v = parsed(f->payload);
        if (!v.get("id")) continue;
        const Value* ok = v.get("ok");
        stored = stored && ok && ok->get("ok") && ok->get("ok")->as_bool();
        break;
      }
      saves.push_back(seconds_since(t0));
    }
    char what[64];
    std::snprintf(what, sizeof what, "10 saves of %.1f MB%s:", static_cast<double>(message.size()) / 1e6,
                  stored ? "" : " (refused)");
    std::printf("%-44s another page's get_state: %s; the saves: %s\n", what, slowest_and_middle(reader.take()).c_str(),
                slowest_and_middle(saves).c_str());
    std::fflush(stdout);
  }

  // A JACK server of its own in a /dev/shm of its own (where the JACK library
  // keeps its sockets and its database), with a MIDI input port that the
  // program's output opens. The server is stopped, and a page sends
  // `message` (call 1): how long its answer took, how long the program took
  // to end when it `quits`, and another page's get_state meanwhile.
  void stopped_jack(const char* what, const std::string& message, bool quits) {
    p_->kill_now();
    const std::string server = "tavrik-bench-" + std::to_string(::getpid());
    const std::string ready =
        "mount -t tmpfs tmpfs /dev/shm || exit 1\n"
        "jackd -n \"$JACK_DEFAULT_SERVER\" --no-realtime -d dummy >/dev/null 2>&1 & echo \"[bench] jackd $!\" >&2\n"
        "until jack_wait -c 2>/dev/null | grep -qx running; do sleep 0.1; done\n"
        "jack_midi_dump >/dev/null 2>&1 & echo \"[bench] monitor $!\" >&2\n"
        "until jack_lsp midi-monitor:input 2>/dev/null | grep -q .; do sleep 0.1; done\n"
        "exec \"$@\"\n";
    tavrik::test::write_file(root_ / "data" / "settings.json", R"({"midiOut":true,"midiPort":"midi-monitor:input"})");
    p_ = std::make_unique<Program>();
    p_->program = program_;
    p_->launcher = {"unshare", "-rm", "sh", "-c", ready, "sh"};
    p_->start_headless(root_ / "data",
                       {{"TAVRIK_NO_RES_PREFS", "1"}, {"JACK_DEFAULT_SERVER", server}, {"JACK_NO_START_SERVER", "1"}});
    const bool up = p_->wait_ui();
    const pid_t jackd = pid_after("[bench] jackd "), monitor = pid_after("[bench] monitor ");
    auto end_peers = [&] {
      if (jackd > 0) ::kill(jackd, SIGCONT);
      p_->kill_now();
      for (pid_t pid : {monitor, jackd})
        if (pid > 0) ::kill(pid, SIGTERM);
    };
    std::printf("stopped JACK server, %-18s", what);
    StateReader reader(*p_);
    WebSocket page;
    if (!up || jackd <= 0 || !midi_named("midi-monitor:input") || !reader.ok() || !open(page)) {
      std::printf(" the port did not open\n");
      return end_peers();
    }
    ::kill(jackd, SIGSTOP);
    reader.take();
    const auto t0 = Clock::now();
    page.send_text(message);
    bool answered = false;
    while (!answered && Clock::now() - t0 < 60s) {
      auto f = page.read(1s);
      answered = f && parsed(f->payload).get("id");
    }
    std::printf(" %s after %7.3f s;", answered ? "answered" : "no answer", seconds_since(t0));
    if (quits) {
      const std::optional<int> code = p_->wait_exit(60s);
      std::printf(" %s after %7.3f s;", code ? "ended" : "still running", seconds_since(t0));
    } else {
      std::this_thread::sleep_for(500ms);  // the reads just after it as well
    }
    std::printf(" another page's get_state: %s\n", slowest_and_middle(reader.take()).c_str());
    std::fflush(stdout);
    reader.stop();
    end_peers();
  }

  void stop() {
    if (p_) p_->kill_now();
  }

 private:
  static std::string name(int burst, int n) { return "b" + std::to_string(burst) + " e" + std::to_string(n); }
  std::string save_message(std::uint64_t id, const std::string& first_pad) {
    Value doc = doc_;
    doc.as_object().find("pads")->as_array()[0].as_object().set("name", first_pad);
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"save_song\",\"args\":{\"doc\":" +
           tavrik::json::to_text(doc) + "}}";
  }
  std::string stored_name() {
    Value d = parsed(p_->post("get_doc", "{\"hash\":\"" + hash_ + "\"}").body);
    const Value* doc = d.get("doc");
    const Value* pads = doc ? doc->get("pads") : nullptr;
    if (!pads || !pads->is_array() || pads->as_array().empty()) return "";
    const Value* n = pads->as_array()[0].get("name");
    return n && n->is_string() ? n->as_string() : "";
  }
  // The number that follows `mark` in the program's standard error, or -1.
  pid_t pid_after(const std::string& mark) {
    p_->wait_err(mark, 30s);
    const std::size_t at = p_->err.find(mark);
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(p_->err.c_str() + at + mark.size()));
  }
  // Whether the MIDI output opens port `name` within a minute.
  bool midi_named(const std::string& name) {
    for (const auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
      const Value state = parsed(p_->post("get_state", "null").body);
      const Value* midi = state.get("midi");
      if (midi && midi->get("name") && midi->get("name")->as_string() == name) return true;
    }
    return false;
  }
  bool open(WebSocket& ws) {
    return ws.open(p_->ui_port, "/ws?t=" + p_->token,
                   {p_->host(), "Origin: http://127.0.0.1:" + std::to_string(p_->ui_port)}) == 101;
  }

  std::string program_;
  fs::path root_;
  std::unique_ptr<Program> p_;
  std::string hash_;
  Value doc_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAVRIK_BIN;
  const int bursts = argc > 2 ? std::atoi(argv[2]) : 36;
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-edits-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  std::printf("program %s\n", program.c_str());
  Bench b(program, root);
  int status = 0;
  if (!b.prepare()) {
    std::fprintf(stderr, "the song was not analysed\n");
    status = 1;
  } else {
    b.bursts(bursts);
    b.behind_network("200 HTTP refreshes, silent Resolume:", 200, 0, 0);
    b.behind_network("9 pages x 8 refreshes, silent Resolume:", 0, 9, 8);
    b.beside_large_saves();
    b.stopped_jack("another port:", R"({"id":1,"cmd":"set_settings","args":{"patch":{"midiPort":"elsewhere:in"}}})",
                   false);
    b.stopped_jack("the output off:", R"({"id":1,"cmd":"set_settings","args":{"patch":{"midiOut":false}}})", false);
    b.stopped_jack("quit_app:", R"({"id":1,"cmd":"quit_app"})", true);
  }
  b.stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
