#pragma once
// One named call from the page and the one-shot channel that answers it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/value.h"

namespace tavrik::host {

class App;

// How a call is answered. Implemented by each transport (WebSocket, POST).
class Reply {
 public:
  virtual ~Reply() = default;
  // Exactly one of these is called once; they may be called from any thread.
  virtual void json(std::string text) = 0;
  virtual void bytes(std::vector<std::uint8_t> body) = 0;
  virtual void error(std::string text) = 0;
};

// Guards a Reply so that it is answered exactly once: later answers are
// dropped, and a call that is dropped unanswered is answered with an error.
class Answer {
 public:
  explicit Answer(std::unique_ptr<Reply> reply);
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  void json(std::string text);
  void value(const json::Value& v);
  void null() { json("null"); }
  void bytes(std::vector<std::uint8_t> body);
  void error(std::string text);
  bool answered() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// How an HTTP call waits its turn among its client's calls: not at all (it is
// answered at once, or waits without holding anything), or among the edits,
// or among the others, each kind with a bound of its own.
enum class CallTurn { Now, Edit, Other };

struct Call {
  std::string cmd;
  json::Value args;  // null when the page passed none
  std::shared_ptr<Answer> answer;
  App* app = nullptr;  // the application handle of the calling window
  // The page connection that sent it, numbered from 1 as they open; 0 over HTTP.
  std::uint64_t page = 0;
};

}  // namespace tavrik::host
