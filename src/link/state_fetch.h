#pragma once
// GET "/state" from Tollix, on a thread of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "engine/channel.h"
#include "model/tc_state.h"

namespace tavrik {

inline constexpr std::size_t kStateBodyLimit = 50'000'000;
// The whole answer, from the connect on: a state that drips in is given up.
inline constexpr int kStateDeadlineMs = 20'000;

// One fetch's outcome (the state, or why there is none) and the state version
// it was started for.
struct StateFetchResult {
  std::variant<TcState, std::string> outcome;
  std::uint64_t sv = 0;
};

// Fetches and reads Tollix's state from 127.0.0.1:`http`.
StateFetchResult fetch_tc_state(std::uint16_t http, std::uint64_t sv, int deadline_ms = kStateDeadlineMs);

// Body of a "tavrik-state" thread: one fetch, its result sent on `results`.
void http_get_worker(std::uint16_t http, std::uint64_t sv, Sender<StateFetchResult> results);

}  // namespace tavrik
