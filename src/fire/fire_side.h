#pragma once
// The fire-side worker: press reports to Tollix and the fired log, handed
// over by the firing thread so that it never builds JSON or sends reports.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/channel.h"
#include "engine/engine_state.h"

namespace tavrik {

// A press (on) or release report for Tollix.
struct PressReportItem {
  std::string key;
  double position = 0.0;  // clock frames
  std::int64_t frame = 0;
  bool on = false;
  std::uint8_t velocity = 0;
};

struct FireSideItem {
  std::variant<PressReportItem, FiredPress> item;
};

// The reported frame of a position: nearest integer (halves away from zero),
// at least 0; NaN gives 0, values past the signed 64-bit range its largest value.
std::int64_t report_frame(double position);

// The "press" datagram of a report, or nothing when the key is no MIDI key.
std::optional<std::string> press_report_text(const PressReportItem& report);

// A fired record as the "fired" event writes it (members in record order).
void write_fired_press(std::string& out, const FiredPress& press);

// Hands an item to the worker without waiting; without a worker the item is
// handled on the calling thread.
void send_fire_side_item(FireSideItem item);

// Handles one item: a report goes to Tollix on the link socket, a fired
// record into the fired log of `engine` (the published engine when null).
void send_press_report(FireSideItem item, EngineState* engine);

// Body of "tavrik-fire-side".
void fire_side_thread(Receiver<FireSideItem> rx, std::shared_ptr<EngineState> engine);

// Creates the channel, stores its sender and starts "tavrik-fire-side". When
// the thread cannot start, says so, empties the slot again and gives false.
bool start_fire_side(std::shared_ptr<EngineState> engine);

}  // namespace tavrik
