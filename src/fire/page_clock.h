#pragma once
// The page clock thread "tavrik-ui": every 50 ms pushes "clock" while the
// playhead runs, "fired" with the new fired records and "tavrik-state" when
// the status text changed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/value.h"

namespace tavrik {

class EngineState;

using StatusFn = json::Value (*)(EngineState&);

struct PageClockState {
  explicit PageClockState(std::chrono::steady_clock::time_point started)
      : last_state_time(started - std::chrono::seconds(10)) {}
  bool was_running = false;
  std::uint64_t passes = 0;
  std::uint64_t last_fired_seq = 0;  // fired records are taken by their sequence number
  std::chrono::steady_clock::time_point last_state_time;
  std::string last_state_text;
};

// The "clock" payload text.
std::string clock_payload(double at, const std::optional<std::string>& folder, double fps, double pos, bool running);

// The status's comparison text: without "clock", "fired" and the link's "ageMs".
std::string status_comparison_text(const json::Value& status);

// One pass after the sleep: emits through the engine's application handle.
void page_clock_pass(EngineState& engine, PageClockState& state, StatusFn status);

// Body of "tavrik-ui".
void ui_clock_thread(std::shared_ptr<EngineState> engine, StatusFn status);

// Starts "tavrik-ui"; false (and said on standard error) when it cannot.
bool start_ui_clock(std::shared_ptr<EngineState> engine, StatusFn status);

}  // namespace tavrik
