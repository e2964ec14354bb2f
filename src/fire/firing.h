#pragma once
// The firing thread "tavrik-fire": follows the show clock or the preview and
// sends each due press on time, sleeping in short slices and spinning for the
// last few milliseconds.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/engine_state.h"
#include "fire/holds.h"
#include "fire/realtime.h"

namespace tavrik {

struct FireLoopOptions {
  FireOutputs* out = nullptr;              // live_outputs() when null
  std::atomic<bool>* quit = nullptr;       // fire_quit() when null
  std::atomic<bool>* ack = nullptr;        // fire_ack() when null
  const std::atomic<bool>* stop = nullptr;  // ends the loop when set (never in the program)
  std::atomic<std::uint64_t>* passes = nullptr;  // counts the passes made, when set
};

// Runs passes until `opts.stop` is set; in the program it never returns.
void fire_loop(EngineState& engine, const FireLoopOptions& opts = {});

// Asks real-time priority at kFirePriority for the calling thread: SCHED_FIFO,
// else RealtimeKit. A refusal keeps the normal policy.
RealtimeGrant raise_fire_priority();

// Body of "tavrik-fire": asks for real-time priority (saying once on standard
// error when there is none), then runs fire_loop.
void fire_thread_entry(std::shared_ptr<EngineState> engine);

// Starts "tavrik-fire"; false (and said on standard error) when it cannot.
bool start_fire(std::shared_ptr<EngineState> engine);

// The real-time priority of the firing thread, a modest level; refused
// requests keep the normal policy.
inline constexpr int kFirePriority = 10;

}  // namespace tavrik
