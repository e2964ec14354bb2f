#pragma once
// The stored songs come back on a thread of their own once the page server
// answers; a command about a song waits here until that song is in.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace tavrik {

class ReloadGate {
 public:
  void begin();
  // Song `id` is registered with its presses (or was skipped).
  void arrived(const std::string& id);
  void end();
  // Returns once song `id` has arrived or no reload is running.
  void wait_for(const std::string& id);
  bool running();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;
  std::set<std::string> arrived_;
};

// The process's one gate: the reload at start.
ReloadGate& reload_gate();

}  // namespace tavrik
