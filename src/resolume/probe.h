#pragma once
// The Resolume HTTP probe: GET /api/v1/composition once, the model kept as the
// engine's composition snapshot and a status object kept as its latest status;
// and the status poller thread "tavrik-resolume", which probes while the page
// watches Resolume and pushes each result as the event "resolume".
#include <cstdint>

#include "json/value.h"
#include "model/page_values.h"

namespace tavrik {
class EngineState;
}

namespace tavrik::resolume {

inline constexpr int kConnectTimeoutMs = 700;
inline constexpr int kReadTimeoutMs = 4000;
// A large real composition is a few MB of JSON (20 layers of 50 clips with
// 30 effects in Resolume's shape: about 0.9 MB). 16 MiB leaves room for four
// times the largest seen, and bounds what one read can cost.
inline constexpr std::size_t kMaxCompositionBytes = 16u << 20;
// A crafted text spends far fewer bytes on a JSON value or a parameter than a
// real composition does (about 15 and 70), while each costs tens to hundreds
// of bytes once read: 1 MB of empty clips would make 900,000 parameters. The
// counts are bounded at what a composition of real shape the size of the cap
// holds (1.1 million values, 240,000 parameters), so they refuse nothing the
// cap admits of real shape, and beyond them the composition is refused.
inline constexpr std::size_t kMaxCompositionValues = 1'200'000;
inline constexpr std::size_t kMaxCompositionParams = 250'000;
// The index's texts: a name repeats in the label of everything below it, so a
// long name costs its length many times over. A real composition holds about
// 1.4 bytes of index text per byte of JSON, 23 MB at the cap.
inline constexpr std::size_t kMaxCompositionTextBytes = 32u << 20;
// The whole answer, from the connect on.
inline constexpr int kCompositionDeadlineMs = 10'000;

// Never fails: a failure is an object with "ok" false and its "error". One
// probe runs at a time: a call made while another is under way waits for it
// and answers its status.
json::Value probe_resolume_rest(EngineState& engine);

// The layers' first connected clips, for the status's "playing".
json::Array playing_clips(const CompositionModel& model);

// The poller's wait after a probe that answered `status`, in milliseconds.
int poll_delay_ms(const json::Value& status);

// Body of "tavrik-resolume"; never returns.
[[noreturn]] void resolume_status_loop(EngineState& engine);

}  // namespace tavrik::resolume
