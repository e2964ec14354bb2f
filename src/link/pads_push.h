#pragma once
// The pads push to Tollix (POST "/pads"). One worker thread "tavrik-pads"
// sends the bodies one at a time; a body offered while a post is under way
// waits, and a newer offer replaces it, so Tollix always ends with the newest
// body and a stalled Tollix holds up one thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrik {

class EngineState;

class LatestPoster {
 public:
  explicit LatestPoster(std::string path);

  // Builds a body with `build` on the calling thread and hands it to the
  // worker for 127.0.0.1:`port`. A body built by an earlier call that is
  // handed over after a later one is dropped.
  void push(std::uint16_t port, const std::function<std::string()>& build);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sends the pads body of `engine` to Tollix in the background, when Tollix has
// announced its HTTP port and the link is up.
void push_pads_to_tc_now(EngineState& engine);

}  // namespace tavrik
