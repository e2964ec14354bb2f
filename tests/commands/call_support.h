#pragma once
// Calls a command through the dispatcher and records its one answer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "host/app.h"

namespace tavrik::test {

// The one answer of a call; waits for answers given on task threads.
struct Record {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  std::string kind, text;
  std::uint64_t place = 0;  // of the answers given in this process, this one's
  void put(std::string k, std::string t) {
    static std::atomic<std::uint64_t> answers{0};
    std::lock_guard l(m);
    ++count;
    place = ++answers;
    kind = std::move(k), text = std::move(t);
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return count > 0; });
  }
};

struct RecordingReply : host::Reply {
  explicit RecordingReply(std::shared_ptr<Record> r) : rec(std::move(r)) {}
  void json(std::string t) override { rec->put("json", std::move(t)); }
  void bytes(std::vector<std::uint8_t> b) override { rec->put("bytes", std::string(b.begin(), b.end())); }
  void error(std::string t) override { rec->put("error", std::move(t)); }
  std::shared_ptr<Record> rec;
};

// Invokes `cmd`; an unhandled name is answered with an error.
inline std::shared_ptr<Record> call(const std::string& cmd, json::Value args, bool* handled = nullptr) {
  auto rec = std::make_shared<Record>();
  host::Call c;
  c.cmd = cmd;
  c.args = std::move(args);
  c.answer = std::make_shared<host::Answer>(std::make_unique<RecordingReply>(rec));
  c.app = &host::app();
  bool h = commands::invoke_handler(c);
  if (handled) *handled = h;
  if (!h) c.answer->error("unhandled");
  return rec;
}

// The answer's text once given: the JSON, or "error: " and the error text.
inline std::string call_text(const std::string& cmd, json::Value args) {
  auto rec = call(cmd, std::move(args));
  rec->wait();
  std::lock_guard l(rec->m);
  return rec->kind == "error" ? "error: " + rec->text : rec->text;
}

}  // namespace tavrik::test
