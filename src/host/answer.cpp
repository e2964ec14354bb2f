#include <atomic>
#include <utility>

#include "host/call.h"
#include "json/write.h"
#include "text/failure.h"

namespace tavrik::host {

struct Answer::State {
  std::unique_ptr<Reply> reply;
  std::atomic<bool> done{false};
  bool claim() { return !done.exchange(true); }
};

Answer::Answer(std::unique_ptr<Reply> reply) : s_(std::make_unique<State>()) { s_->reply = std::move(reply); }

// The text of a call's end without an answer needs memory; "out of memory",
// which needs none, stands in for it when there is none to be had.
Answer::~Answer() {
  if (!s_ || !s_->claim()) return;
  try {
    s_->reply->error("the command ended without an answer");
  } catch (...) {
    try {
      s_->reply->error(std::string(kOutOfMemory));
    } catch (...) {
    }
  }
}

void Answer::json(std::string text) {
  if (s_->claim()) s_->reply->json(std::move(text));
}

void Answer::value(const json::Value& v) { json(json::to_text(v)); }

void Answer::bytes(std::vector<std::uint8_t> body) {
  if (s_->claim()) s_->reply->bytes(std::move(body));
}

void Answer::error(std::string text) {
  if (s_->claim()) s_->reply->error(std::move(text));
}

bool Answer::answered() const { return s_->done.load(); }

}  // namespace tavrik::host
