#include "fire/holds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fire/output.h"

namespace tavrik {

bool FireOutputs::osc(const OscMessage& msg) { return send_osc(msg); }
void FireOutputs::midi(std::string_view key, bool on, std::uint8_t velocity) { send_midi_note(key, on, velocity); }
void FireOutputs::side(FireSideItem item) { send_fire_side_item(std::move(item)); }

FireOutputs& live_outputs() {
  static auto* out = new FireOutputs;
  return *out;
}

void ramp_holds(std::vector<HeldPress>& holds, double t, bool trace, FireOutputs& out) {
  for (HeldPress& h : holds) {
    const ScheduledPress& a = *h.action;
    if (!a.ramp || !h.osc || h.next_ramp > t || !(t < h.end_time)) continue;
    const double f = std::clamp((t - h.start_time) / std::max(h.end_time - h.start_time, 0.001), 0.0, 1.0);
    const float v = ramp_value(a.ramp->from, a.ramp->to, f);
    if (trace) {
      char value[32] = "NaN";
      if (!std::isnan(v)) std::snprintf(value, sizeof value, "%.3f", static_cast<double>(v));
      std::fprintf(stderr, "[trace] ramp %s v %s now %.4f t0 %.4f at %.4f\n", a.pad.c_str(), value, t, h.start_time,
                   h.end_time);
    }
    for (const OscMessage& r : a.ramp->msgs) out.osc(ramp_step(r, v));
    h.next_ramp = t + 1.0 / 30.0;
  }
}

void expire_holds(std::vector<HeldPress>& holds, double t, bool midi_out, FireOutputs& out) {
  std::size_t i = 0;
  while (i < holds.size()) {
    if (holds[i].end_time <= t) {
      HeldPress h = std::move(holds[i]);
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
  if (std::isnan(end_frame)) return limit;
  return std::min(end_frame, limit);
}

std::size_t count_below(const std::vector<ScheduleEntry>& entries, double x) {
  return static_cast<std::size_t>(
      std::partition_point(entries.begin(), entries.end(), [&](const ScheduleEntry& e) { return e.frame < x; }) -
      entries.begin());
}

std::vector<HeldAt> held_presses_at(const std::vector<ScheduleEntry>& entries, std::size_t upto, double t,
                                    double fps) {
  std::vector<HeldAt> found;
  const std::size_t lo = count_below(entries, t - 60.0 * fps);
  std::size_t hi = std::min(upto, entries.size());
  for (std::size_t i = lo; i < hi; ++i) {
    const ScheduleEntry& e = entries[i];
    if (e.tempoSync || e.frame > t) continue;
    const ScheduledPress& a = *e.scheduled;
    double span;
    if (a.ramp || !a.release.empty()) {
      span = a.holdMs / 1000.0 * fps;
    } else if (a.key.empty()) {
      span = fps;
    } else {
      span = fps;
      // Entries are in frame order; one a second or more later cannot shorten the span.
      for (std::size_t j = i + 1; j < entries.size() && entries[j].frame < e.frame + fps; ++j) {
        const ScheduleEntry& later = entries[j];
        if (later.tempoSync || later.scheduled->key != a.key || !(later.frame > e.frame)) continue;
        span = std::min(later.frame - e.frame, fps);
        break;
      }
    }
    if (e.frame + span > t) found.push_back(HeldAt{i, (t - e.frame) / fps, (e.frame + span - t) / fps});
  }
  return found;
}

}  // namespace tavrik
