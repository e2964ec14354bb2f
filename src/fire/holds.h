#pragma once
// Presses held by the firing thread until their end time, with float ramps.
// The hold list belongs to the firing thread alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/schedule_types.h"
#include "fire/fire_side.h"
#include "fire/fire_trace.h"
#include "fire/output.h"

namespace tavrik {

struct HeldPress {
  double end_s = 0.0;        // engine seconds
  double start_s = 0.0;      // engine seconds
  double next_ramp_s = 0.0;  // engine seconds
  double end_frame = 0.0;    // reported with the release
  std::shared_ptr<const ScheduledPress> action;
  bool osc = false;     // ramp steps are sent
  bool report = false;  // an "off" report goes out at release
  bool fired = false;   // up messages and note-off go out at release
};

struct HeldAt {
  std::size_t index = 0;
  double elapsed_s = 0.0;    // held this long at the position asked
  double remaining_s = 0.0;  // and this much longer
};

// What a held press sends: ramp steps (`osc`), an "off" report at release
// (`report`), up messages and note-off at release (`fired`).
struct HoldSends {
  bool osc = false;
  bool report = false;
  bool fired = false;
};

// The hold of entry `e` (of a schedule at `fps`) pressed at `now_s`; with
// `chased`, pressed again at a start point where it is held already, so its
// hold and ramp carry on from where they would be.
HeldPress held_press(const ScheduleEntry& e, double fps, double now_s, const HeldAt* chased, HoldSends sends);

// Sends every due ramp step at engine time `now_s`.
void ramp_holds(std::vector<HeldPress>& holds, double now_s, const Trace& trace, FireOutputs& out);

// Releases every hold whose end time is at or before `now_s`, moving the last
// hold into each freed place.
void expire_holds(std::vector<HeldPress>& holds, double now_s, bool midi_out, FireOutputs& out);

// Up messages and note-off (when played), then the "off" report (when reported).
void release_press(const HeldPress& hold, bool midi_out, FireOutputs& out);

// A planned end frame limited to `limit`; a NaN end frame gives `limit`.
double clamp_end_frame(double end_frame, double limit);

// How many entries lie before frame `x` (entries are in frame order).
std::size_t count_below(const std::vector<ScheduleEntry>& entries, double x);

// The pad presses among entries[0, upto) that would be held at frame
// `at_frame`, in index order.
std::vector<HeldAt> held_presses_at(const std::vector<ScheduleEntry>& entries, std::size_t upto, double at_frame,
                                    double fps);

}  // namespace tavrik
