#pragma once
// The stems status of every song (process-wide, behind its own lock), the
// event "stems" that reports each change, the throttled progress of a running
// separation and the queueing that stems_make does.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/page_values.h"

namespace tavrik {

class EngineState;

// Stores the status and emits "stems" {hash, state, progress, error}; the
// event goes out after the map's lock is released.
void set_stems_status(EngineState& engine, const std::string& id, JobState state, float progress,
                      std::string error);

// The stored status, a stems file on disk as "ready", else "none" (with
// "no model" when no model file is found).
JobStatus stems_status_of(EngineState& engine, const std::string& id);

// stems_make: queues the song unless it is queued, working or ready; answers
// the status after that.
JobStatus request_stems(EngineState& engine, const std::string& id);

// A job's progress sink; called from the separation's threads.
class StemsProgress {
 public:
  using Time = std::chrono::steady_clock::time_point;
  StemsProgress(std::shared_ptr<EngineState> engine, std::string id, Time made = std::chrono::steady_clock::now());
  // Reports at most one update per 250 ms, clamped to 0.01 .. 0.99.
  void report(float fraction) { report_at(fraction, std::chrono::steady_clock::now()); }
  // The same for an update made at `now`: the 250 ms count from the last
  // update sent, or from the sink's making.
  void report_at(float fraction, Time now);

 private:
  std::mutex lock_;
  Time last_;
  std::shared_ptr<EngineState> engine_;
  std::string id_;
};

// Whether the song's stems file is there and reads (stems_file_reads); false
// for anything that is not a song id.
bool stems_file_exists(const EngineState& engine, std::string_view id);

}  // namespace tavrik
