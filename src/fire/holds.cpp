/*
 * Works out how long a press is held and sends what is due during and at the end of it. held_press
 * builds a hold with both a time and a frame for its end: the time drives ramp_holds and
 * expire_holds, while the frame is only reported. held_presses_at finds the presses already under
 * way at a start point, and its results feed back into held_press as `chased`.
 */
#include "fire/holds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrik {

namespace {

// A ramp's fraction divides by its hold, taken as at least this long.
constexpr double kShortestRampS = 0.001;
// A press with neither ramp nor release counts as held this long at a start
// point (one with a key only until its key is pressed again).
constexpr double kKeyHeldS = 1.0;
// A chase looks this far back for presses held at the start point; no hold
// is longer.
constexpr double kChaseBackS = 60.0;

}  // namespace

HeldPress held_press(const ScheduleEntry& e, double fps, double now_s, const HeldAt* chased, HoldSends sends) {
  const ScheduledPress& a = *e.scheduled;
  const double hold_s = a.holdMs / 1000.0;
  HeldPress h;
  if (chased) {
    h.end_s = (a.ramp || !a.release.empty()) ? now_s + chased->remaining_s : now_s + hold_s;
    // The start is set back so that the ramp carries on: 1 s held and 3 s to go begins at a
    // fraction of 0.25.
    h.start_s = now_s - chased->elapsed_s;
    h.next_ramp_s = now_s;
  } else {
    h.end_s = now_s + hold_s;
    h.start_s = now_s;
    h.next_ramp_s = now_s + kRampStepS;
  }
  // Counted from the scheduled frame, however late the press: frame 100 held 2000 ms at 25 frames
  // a second ends at 150.
  h.end_frame = e.frame + hold_s * fps;
  // Sharing the press lets its release go out after the schedule is gone.
  h.action = e.scheduled;
  h.osc = sends.osc;
  h.report = sends.report;
  h.fired = sends.fired;
  return h;
}

void ramp_holds(std::vector<HeldPress>& holds, double now_s, const Trace& trace, FireOutputs& out) {
  for (HeldPress& h : holds) {
    const ScheduledPress& a = *h.action;
    if (!a.ramp || !h.osc || h.next_ramp_s > now_s || !(now_s < h.end_s)) continue;
    const double f = std::clamp((now_s - h.start_s) / std::max(h.end_s - h.start_s, kShortestRampS), 0.0, 1.0);
    const float v = ramp_value(a.ramp->from, a.ramp->to, f);
    if (trace.on()) {
      char value[32] = "NaN";
      if (!std::isnan(v)) std::snprintf(value, sizeof value, "%.3f", static_cast<double>(v));
      trace.say("ramp %s v %s now %.4f t0 %.4f at %.4f", a.pad.c_str(), value, now_s, h.start_s, h.end_s);
    }
    for (const OscMessage& r : a.ramp->msgs) out.osc(ramp_step(r, v));
    // Counted from now and not from the missed due time, so a late pass sends one step instead of
    // a burst.
    h.next_ramp_s = now_s + kRampStepS;
  }
}

void expire_holds(std::vector<HeldPress>& holds, double now_s, bool midi_out, FireOutputs& out) {
  std::size_t i = 0;
  while (i < holds.size()) {
    if (holds[i].end_s <= now_s) {
      HeldPress h = std::move(holds[i]);
      // The index stays put, because the hold moved in here has yet to be checked.
      if (i + 1 != holds.size()) holds[i] = std::move(holds.back());
      holds.pop_back();
      release_press(h, midi_out, out);
    } else {
      ++i;
    }
  }
}

void release_press(const HeldPress& h, bool midi_out, FireOutputs& out) {
  const ScheduledPress& a = *h.action;
  if (h.fired) {
    for (const OscMessage& m : a.release) out.osc(m);
    if (midi_out && !a.key.empty()) out.midi(a.key, false, 0);
  }
  if (h.report && !a.key.empty()) {
    out.side(FireSideItem{PressReportItem{a.key, h.end_frame, report_frame(h.end_frame), false, 0}});
  }
}

double clamp_end_frame(double end_frame, double limit) {
  // Needed because std::min would hand back a NaN first argument.
  if (std::isnan(end_frame)) return limit;
  return std::min(end_frame, limit);
}

std::size_t count_below(const std::vector<ScheduleEntry>& entries, double x) {
  return static_cast<std::size_t>(
      std::partition_point(entries.begin(), entries.end(), [&](const ScheduleEntry& e) { return e.frame < x; }) -
      entries.begin());
}

std::vector<HeldAt> held_presses_at(const std::vector<ScheduleEntry>& entries, std::size_t upto, double at_frame,
                                    double fps) {
  std::vector<HeldAt> found;
  const std::size_t lo = count_below(entries, at_frame - kChaseBackS * fps);
  std::size_t hi = std::min(upto, entries.size());
  for (std::size_t i = lo; i < hi; ++i) {
    const ScheduleEntry& e = entries[i];
    if (e.tempoSync || e.frame > at_frame) continue;
    const ScheduledPress& a = *e.scheduled;
    double span;
    if (a.ramp || !a.release.empty()) {
      span = a.holdMs / 1000.0 * fps;
    } else if (a.key.empty()) {
      span = kKeyHeldS * fps;
    } else {
      span = kKeyHeldS * fps;
      // Entries are in frame order; one the held span or more later cannot shorten the span.
      for (std::size_t j = i + 1; j < entries.size() && entries[j].frame < e.frame + span; ++j) {
        const ScheduleEntry& later = entries[j];
        // A press on the same frame is passed over, as it would make the span zero.
        if (later.tempoSync || later.scheduled->key != a.key || !(later.frame > e.frame)) continue;
        // With the same key at frames 100 and 110 the first is held 10 frames, so a start at 112
        // finds only the second.
        span = std::min(later.frame - e.frame, kKeyHeldS * fps);
        break;
      }
    }
    // A hold ending exactly at the asked frame no longer counts.
    if (e.frame + span > at_frame)
      found.push_back(HeldAt{i, (at_frame - e.frame) / fps, (e.frame + span - at_frame) / fps});
  }
  return found;
}

}  // namespace tavrik
