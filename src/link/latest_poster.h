#pragma once
// Bodies posted to Tollix one at a time by one worker thread "tavrik-pads". A
// body offered while a post is under way waits, and a newer offer replaces it,
// so Tollix always ends with the newest body and a stalled Tollix holds up one
// thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrik {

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

}  // namespace tavrik
