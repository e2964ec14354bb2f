#pragma once
// Real-time priority for the calling thread: SCHED_FIFO when the system
// allows it, else through RealtimeKit on the system D-Bus, which grants an
// ordinary desktop user real-time threads as it does for audio servers.
namespace tavrik {

enum class RealtimeGrant { Fifo, RealtimeKit, None };

// Asks SCHED_FIFO at `priority`, then RealtimeKit (at most at its own
// maximum priority). A refusal keeps the normal policy.
RealtimeGrant make_thread_realtime(int priority);

}  // namespace tavrik
