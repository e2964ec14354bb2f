#pragma once
// Presses held by the firing thread until their end time, with float ramps.
// The hold list belongs to the firing thread alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/schedule_types.h"
#include "fire/fire_side.h"

namespace tavrik {

// Where the firing thread's outputs go; tests record them.
class FireOutputs {
 public:
  virtual ~FireOutputs() = default;
  virtual bool osc(const OscMessage& msg);
  virtual void midi(std::string_view key, bool on, std::uint8_t velocity);
  virtual void side(FireSideItem item);
};

// The outputs of the program: send_osc, send_midi_note, send_fire_side_item.
FireOutputs& live_outputs();

struct HeldPress {
  double end_time = 0.0;    // engine seconds
  double start_time = 0.0;  // engine seconds
  double next_ramp = 0.0;   // engine seconds
  double end_frame = 0.0;   // reported with the release
  std::shared_ptr<const ScheduledPress> action;
  bool osc = false;     // ramp steps are sent
  bool report = false;  // an "off" report goes out at release
  bool fired = false;   // up messages and note-off go out at release
};

// Sends every due ramp step at engine time `t`.
void ramp_holds(std::vector<HeldPress>& holds, double t, bool trace, FireOutputs& out);

// Releases every hold whose end time is at or before `t`, moving the last
// hold into each freed place.
void expire_holds(std::vector<HeldPress>& holds, double t, bool midi_out, FireOutputs& out);

// Up messages and note-off (when played), then the "off" report (when reported).
void release_press(const HeldPress& hold, bool midi_out, FireOutputs& out);

// A planned end frame limited to `limit`; a NaN end frame gives `limit`.
double clamp_end_frame(double end_frame, double limit);

struct HeldAt {
  std::size_t index = 0;
  double elapsed = 0.0;    // seconds
  double remaining = 0.0;  // seconds
};

// How many entries lie before frame `x` (entries are in frame order).
std::size_t count_below(const std::vector<ScheduleEntry>& entries, double x);

// The pad presses among entries[0, upto) that would be held at position `t`
// (frames), in index order.

std::vector<HeldAt> held_presses_at(const std::vector<ScheduleEntry>& entries, std::size_t upto, double t,
                                    double fps);

}  // namespace tavrik
