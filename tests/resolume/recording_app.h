#pragma once
// An application handle that keeps every event and lets a test wait for one.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/app_handle.h"
#include "json/json.h"

namespace tavrik::test {

class EventLog final : public AppHandle {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), json::to_text(payload));
    cv_.notify_all();
  }
  void show_main_window() override {}

  // The payload texts of `event` so far.
  std::vector<std::string> of(std::string_view event) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, text] : events_)
      if (name == event) out.push_back(text);
    return out;
  }
  // Waits until `count` events named `event` arrived (a generous bound, not a timing check).
  bool wait(std::string_view event, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.first == event;
      return n >= count;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Learning keeps the first handle it is given for the life of the process, so
// every learning test of the process shares this one log.
inline std::shared_ptr<EventLog> shared_learn_log() {
  static auto log = std::make_shared<EventLog>();
  return log;
}

}  // namespace tavrik::test
