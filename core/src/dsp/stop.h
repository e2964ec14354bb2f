#pragma once
// A stop that the long loops of one analysis ask for. It is set on the
// analysing thread for the run's length; parallel_chunks hands it on to the
// threads it starts, so every loop of the run sees the same stop.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace tavrik::dsp {

// Thrown by stop_point once the stop says yes; it leaves the analysis.
struct Stopped {};

// The check is asked at most every kStopLookMs, from whichever thread comes
// first; once it said yes, every stop point throws.
class Stop {
 public:
  static constexpr int kStopLookMs = 50;
  explicit Stop(std::function<bool()> check) : check_(std::move(check)) {}
  // Throws Stopped when the run is to stop.
  void point();

 private:
  std::function<bool()> check_;
  std::mutex check_lock_;  // one thread asks at a time
  std::atomic<std::chrono::steady_clock::rep> next_look_{0};
  std::atomic<bool> stopped_{false};
};

// Makes `stop` (or none) the stop of this thread until it goes.
class StopScope {
 public:
  explicit StopScope(Stop* stop);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  Stop* saved_;
};

// This thread's stop, or null.
Stop* current_stop();

// Throws Stopped when this thread's stop says so; nothing without a stop. A
// clock read: cheap enough for a loop's every few thousand samples.
inline void stop_point() {
  if (Stop* s = current_stop()) s->point();
}

}  // namespace tavrik::dsp
