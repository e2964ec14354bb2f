#pragma once
// The Resolume HTTP probe: GET /api/v1/composition once, the model kept as the
// engine's composition snapshot and a status object kept as its latest status;
// and the status poller thread "tavrik-resolume", which probes while the page
// watches Resolume and pushes each result as the event "resolume".
#include <cstdint>
#include <functional>

#include "json/value.h"
#include "model/page_values.h"
#include "resolume/composition_read.h"

namespace tavrik {
class EngineState;
}

namespace tavrik::resolume {

inline constexpr int kConnectTimeoutMs = 700;
inline constexpr int kReadTimeoutMs = 4000;
// The whole answer, from the connect on.
inline constexpr int kCompositionDeadlineMs = 10'000;

// Called once with a probe's status; may run on another caller's thread.
using ProbeDone = std::function<void(const json::Value& status)>;

// Probes with the settings of now and hands `done` the status. Never fails: a
// failure is an object with "ok" false and its "error". One probe runs at a
// time, on the thread of the caller that started it: a call made while one
// for the same host and port is under way returns at once and `done` gets
// that probe's status as it ends, so that callers who wait hold no thread.
void probe_resolume_rest_then(EngineState& engine, ProbeDone done);

// The same, waiting for the status.
json::Value probe_resolume_rest(EngineState& engine);

// The layers' first connected clips, for the status's "playing".
json::Array playing_clips(const CompositionModel& model);

// The poller's wait after a probe that answered `status`, in milliseconds.
int poll_delay_ms(const json::Value& status);

// Body of "tavrik-resolume"; never returns.
[[noreturn]] void resolume_status_loop(EngineState& engine);

}  // namespace tavrik::resolume
