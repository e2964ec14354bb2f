// Edits as the program takes them from its pages: a page's burst of saves of
// one song lands in the order it was sent, also after a start, and a save
// never waits behind calls that wait on the network.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands_support.h"
#include "json/json.h"
#include "largest_doc.h"
#include "support/silent_peer.h"

using namespace std::chrono_literals;
using tavrik::json::Value;
using tavrik::test::parse_json;
using tavrik::test::text;
using tavrik::test::WebSocket;

namespace {

using Clock = std::chrono::steady_clock;

class Edits : public tavrik::test::CommandsRunning {
 protected:
  void open_page(WebSocket& ws) {
    ASSERT_EQ(ws.open(p.ui_port, "/ws?t=" + p.token,
                      {p.host(), "Origin: http://127.0.0.1:" + std::to_string(p.ui_port)}),
              101);
  }
  // `doc` with its first pad named `name`.
  static Value named(Value doc, const std::string& name) {
    doc.as_object().find("pads")->as_array()[0].as_object().set("name", name);
    return doc;
  }
  // The message of a save_song call with id `id` of `doc` so named.
  static std::string save_message(std::uint64_t id, const Value& doc, const std::string& name) {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"save_song\",\"args\":" +
           text(Value(tavrik::json::Object{{"doc", named(doc, name)}})) + "}";
  }
  // The next answer on `ws` (events are skipped), parsed; null on time-out.
  static Value next_answer(WebSocket& ws, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto f = ws.read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      if (!f) break;
      Value v = parse_json(f->payload);
      if (v.get("id")) return v;
    }
    return Value();
  }
  // Whether a save's answer says it was stored.
  static bool stored(const Value* answer) {
    const Value* ok = answer ? answer->get("ok") : nullptr;
    return ok && ok->is_bool() && ok->as_bool();
  }
  std::string first_pad_name(const std::string& id) {
    const Value doc = doc_of(id);
    const Value* pads = doc.get("pads");
    if (!pads || !pads->is_array() || pads->as_array().empty()) return "";
    const Value* name = pads->as_array()[0].get("name");
    return name && name->is_string() ? name->as_string() : "";
  }
};

// Fifty saves sent in one go, none waiting for the one before: answered in
// the order sent, each ok, and the last is what stays, then and after a start.
TEST_F(Edits, APagesBurstOfSavesLandsInTheOrderSent) {
  const std::string id = open(track("a.wav", 22050, 1.0));
  ready(id);
  const Value doc = doc_of(id);
  WebSocket ws;
  open_page(ws);
  constexpr int kSaves = 50;
  std::vector<std::string> saves;
  for (int n = 1; n <= kSaves; ++n) saves.push_back(save_message(n, doc, "edit " + std::to_string(n)));
  // Sent while the answers are read: the program takes a page's messages only
  // while the page reads what it is sent.
  std::thread sender([&ws, burst = tavrik::test::text_frames(saves)] { ws.send_raw(burst); });
  std::vector<std::uint64_t> order;
  for (int n = 1; n <= kSaves; ++n) {
    const Value a = next_answer(ws);
    if (!a.get("ok")) {
      ADD_FAILURE() << "answer " << n << ": " << text(a);
      p.kill_now();  // the sender's write then ends
      break;
    }
    EXPECT_TRUE(stored(a.get("ok"))) << text(a);
    order.push_back(a.get("id")->as_uint());
  }
  sender.join();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kSaves));
  std::vector<std::uint64_t> sent;
  for (int n = 1; n <= kSaves; ++n) sent.push_back(n);
  EXPECT_EQ(order, sent);
  EXPECT_EQ(first_pad_name(id), "edit 50");
  restart();
  ready(id);
  EXPECT_EQ(first_pad_name(id), "edit 50");
}

// A save as large as a document can be (512 pads of 8 targets, some 3.9 MB),
// sent with quit_app right behind it: the program ends once the save landed,
// and the next start has it.
TEST_F(Edits, ASaveSentJustBeforeQuitLandsBeforeTheProgramEnds) {
  const std::string id = open(track("a.wav", 22050, 1.0));
  ready(id);
  const Value doc = tavrik::test::largest_doc(doc_of(id));
  WebSocket ws;
  open_page(ws);
  ws.send_raw(tavrik::test::text_frames({save_message(1, doc, "last words"), R"({"id":2,"cmd":"quit_app"})"}));
  EXPECT_EQ(p.wait_exit(60s), std::optional<int>(0));
  restart();
  ready(id);
  EXPECT_EQ(first_pad_name(id), "last words");
}

// A Resolume that takes connections and never answers: each refresh waits
// out its time-out. A flood of them over HTTP keeps neither another page's
// save nor a save over HTTP waiting; the flood's calls go on being taken.
TEST_F(Edits, ASaveNeverWaitsBehindCallsThatWaitOnTheNetwork) {
  tavrik::test::SilentPeer silent;
  ASSERT_NE(silent.port(), 0);
  call("set_settings", parse_json(R"({"patch":{"resolume":{"host":"127.0.0.1","restPort":)" +
                                  std::to_string(silent.port()) + "}}}"));

  const std::string id = open(track("a.wav", 22050, 1.0));
  ready(id);
  const Value doc = doc_of(id);
  WebSocket ws;
  open_page(ws);

  constexpr int kRefreshes = 200;
  const std::string request = "POST /invoke/resolume_refresh?t=" + p.token + " HTTP/1.1\r\n" + p.host() +
                              "\r\nContent-Length: 0\r\n\r\n";
  std::vector<int> flood;
  for (int i = 0; i < kRefreshes; ++i) {
    const int fd = tavrik::test::connect_tcp(p.ui_port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    flood.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // the flood is taken and waits on the silent peer

  // Well under one refresh's 4 s wait, let alone a queue of them.
  constexpr auto kPromptly = 2s;
  for (int round = 1; round <= 3; ++round) {
    const auto t0 = Clock::now();
    ws.send_text(save_message(round, doc, "page " + std::to_string(round)));
    const Value answer = next_answer(ws);
    const auto waited = Clock::now() - t0;
    EXPECT_TRUE(stored(answer.get("ok"))) << text(answer);
    EXPECT_LT(waited, kPromptly) << "the page's save " << round << " waited "
                                 << std::chrono::duration<double>(waited).count() << " s";

    const auto t1 = Clock::now();
    const Value saved = save(named(doc, "http " + std::to_string(round)));
    const auto http_waited = Clock::now() - t1;
    EXPECT_TRUE(stored(&saved)) << text(saved);
    EXPECT_LT(http_waited, kPromptly) << "the save over HTTP " << round << " waited "
                                      << std::chrono::duration<double>(http_waited).count() << " s";
  }
  // Read over the page: further HTTP calls other than edits wait behind the flood.
  ws.send_text(R"({"id":99,"cmd":"get_doc","args":{"hash":")" + id + "\"}}");
  const Value got = next_answer(ws);
  const Value* pads = got.get("ok") && got.get("ok")->get("doc") ? got.get("ok")->get("doc")->get("pads") : nullptr;
  ASSERT_TRUE(pads && pads->is_array() && !pads->as_array().empty()) << text(got);
  EXPECT_EQ(text(*pads->as_array()[0].get("name")), "\"http 3\"");
  for (int fd : flood) ::close(fd);
}

}  // namespace
