// Edits as the user meets them: the whole program, headless, with a short
// song opened, and pages that do not wait for their answers.
//  - bursts: a page sends 50 save_song of the song at once, each naming the
//    first pad after its place; how many bursts were answered out of the
//    order sent, and how many left an earlier edit stored (also after a start);
//  - behind the network: a Resolume that takes connections and never answers
//    (each refresh waits out its time-out), flooded with 200 resolume_refresh
//    over HTTP, or by 9 pages of 8 each; meanwhile another page saves the
//    song once a second, and the slowest and the middle wait of its saves.
//
//   tavrik_bench_edits [PROGRAM [BURSTS]]   (default: this build's program, 36)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "json/write.h"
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
  }
  b.stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
