/*
 * Keeps a status per song id in one locked map and emits an event on each change. A request marks
 * the song as queued and sends its id down a channel; StemsProgress feeds throttled working
 * updates through the same setter. A stored ready state counts only while the stems file still
 * reads.
 */
#include "stem_jobs/stems_status.h"

#include <cmath>
#include <map>
#include <system_error>

#include "engine/engine_state.h"
#include "engine/slots.h"
#include "engine/stem_model_slot.h"
#include "engine/stems_access.h"
#include "model/song_doc.h"
#include "stem_jobs/stems_store.h"

namespace tavrik {
namespace {

constexpr auto kProgressSpacing = std::chrono::milliseconds(250);
constexpr float kFirstProgress = 0.01f, kLastProgress = 0.99f;

Locked<std::map<std::string, JobStatus>>& status_map() {
  static auto* m = new Locked<std::map<std::string, JobStatus>>();
  return *m;
}

}  // namespace

bool stems_file_exists(const EngineState& engine, std::string_view id) { return stems_file_reads(engine.data_dir, id); }

void set_stems_status(EngineState& engine, const std::string& id, JobState state, float progress,
                      std::string error) {
  status_map().with([&](auto& m) { m[id] = JobStatus{state, progress, error}; });
  AppHandle* app = engine.app_handle();
  if (!app) return;
  json::Object payload{{"hash", id}, {"state", job_state_name(state)}};
  // JSON has no NaN or infinity, so such a progress goes out as null.
  payload.set("progress", std::isfinite(progress) ? json::Value(static_cast<double>(progress)) : json::Value());
  payload.set("error", std::move(error));
  try {
    app->emit("stems", json::Value(std::move(payload)));
  } catch (...) {
  }
}

JobStatus stems_status_of(EngineState& engine, const std::string& id) {
  std::optional<JobStatus> stored = status_map().with([&](auto& m) -> std::optional<JobStatus> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    // A ready song whose file has gone or no longer reads falls through to none, so it can be
    // queued again.
    if (it->second.state != JobState::Ready || stems_file_exists(engine, id)) return it->second;
    return std::nullopt;
  });
  if (stored) return *stored;
  if (stems_file_exists(engine, id)) return JobStatus{JobState::Ready, 1.0f, ""};
  return JobStatus{JobState::None, 0.0f, resolve_model_path() ? "" : "no model"};
}

JobStatus request_stems(EngineState& engine, const std::string& id) {
  const JobStatus now = stems_status_of(engine, id);
  // An error passes this test, so a failed song can be requested again.
  if (now.state == JobState::Queued || now.state == JobState::Working || now.state == JobState::Ready) return now;
  set_stems_status(engine, id, JobState::Queued, 0.0f, "");
  stems_tx_slot().with([&](std::optional<Sender<std::string>>& tx) {
    if (tx) tx->send(id);
  });
  return stems_status_of(engine, id);
}

StemsProgress::StemsProgress(std::shared_ptr<EngineState> engine, std::string id, Time made)
    : last_(made), engine_(std::move(engine)), id_(std::move(id)) {}

void StemsProgress::report_at(float fraction, Time now) {
  // Held until the event is out, so updates from several threads leave in order.
  std::lock_guard lock(lock_);
  // The cast drops fractions of a millisecond: 250.9 ms counts as 250 and is skipped, 251 ms is
  // sent.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) <= kProgressSpacing) return;
  last_ = now;
  // A fraction of 1 goes out as 0.99, leaving 1 to the ready status.
  set_stems_status(*engine_, id_, JobState::Working, std::min(std::max(fraction, kFirstProgress), kLastProgress),
                   "");
}

}  // namespace tavrik
