#include "fire/fire_plan.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/target_messages.h"

namespace tavrik {

namespace {

// The spin starts this long before a deadline beyond the worst oversleep seen,
// for the wake-up itself ...
constexpr double kSpinBeyondOversleepS = 0.001;
// ... never less than this (a timer rarely wakes closer) ...
constexpr double kSpinMinS = 0.002;
// ... and never more than this, so a preempted sleep does not turn into a long spin.
constexpr double kSpinMaxS = 0.015;
// Sleeps are sliced between these, so that a changed clock or schedule is seen
// within a few milliseconds while the pass does not wake more than it needs.
constexpr double kSleepMinS = 0.0005;
constexpr double kSleepMaxS = 0.005;
// The preview's position counts milliseconds as frames.
constexpr double kPreviewFps = 1000.0;

// Where a restart plays from. A fresh start (the preview starting or seeking,
// the show clock leaving a standstill) is noticed some milliseconds late, so it
// plays the entries from its start point on, up to the late limit; a start
// point ahead of the playhead is none of this run's.
double first_frame_to_play(const PassMemory& m, bool preview, const Position& p, double lead_frames, bool jumped,
                           std::optional<double> clock_start) {
  const double due_now = p.pos_frames + lead_frames;
  const double late_limit = due_now - kLateToPlayS * p.fps;
  if (preview && (jumped || !m.firing)) return std::max(p.start_frame, late_limit);
  if (!m.firing && !jumped && clock_start && *clock_start <= due_now) return std::max(*clock_start, late_limit);
  return due_now - kRestartBehindS * p.fps;
}

}  // namespace

Position clock_reading(const Clock& c, double now_s, const std::optional<std::string>& folder) {
  Position p;
  p.fps = std::max(std::round(c.fps), 1.0);
  p.running = c.running;
  p.pos_frames = clock_position(c, now_s);
  p.fresh = (now_s - c.updated_s) <= kClockFreshS && (c.src != "ltc" || c.age_s <= kLtcFreshS);
  p.jump_mark = static_cast<double>(c.jumps);
  p.folder_match = !c.folder || (folder && *folder == *c.folder);
  return p;
}

Position preview_reading(const PreviewState& s, double now_s) {
  Position p;
  p.fps = kPreviewFps;
  p.running = s.playing;
  p.pos_frames = (s.playing && !s.still ? s.t + (now_s - s.at) : s.t) * kPreviewFps;
  p.fresh = true;
  p.jump_mark = s.run_at.value_or(s.at);
  p.start_frame = s.from * kPreviewFps;
  p.resumed = s.resumed;
  return p;
}

std::string identity_of(const ScheduleEntry& e) {
  const ScheduledPress& a = *e.scheduled;
  std::string id;
  id.reserve(e.song.size() + a.pad.size() + a.key.size() + a.label.size() + 3);
  id += e.song;
  id += '|';
  id += a.pad;
  id += '|';
  id += a.key;
  id += '|';
  id += a.label;
  return id;
}

StartPlan plan_start(const PassMemory& m, std::uint64_t gen, bool preview, const Position& p, const FireGates& g,
                     std::optional<double> clock_start) {
  StartPlan s;
  s.next = m;
  s.active = preview || (g.arm && g.linked);
  s.firing = s.active && p.running && p.fresh && p.folder_match &&
             (preview || g.when == ArmWhen::Play || (g.tc_armed && g.tc_midi));
  if (!s.firing) {
    s.next.firing = false;
    s.next.pos_frames = std::numeric_limits<double>::quiet_NaN();
    s.next.start_pending = false;
    return s;
  }
  s.lead_frames = std::max(g.latency_ms / 1000.0 * p.fps, 0.0);
  s.osc_on = g.live_osc || preview;
  s.reports = g.linked && g.tc_armed && g.tc_midi && !preview;
  s.jumped = std::isfinite(m.pos_frames) &&
             (p.jump_mark != m.jump_mark || p.pos_frames > m.pos_frames + kJumpAheadS * p.fps);
  s.fresh_start = s.jumped || !m.firing;
  s.restart = gen != m.gen || s.fresh_start;
  if (s.restart) {
    s.first_frame = first_frame_to_play(m, preview, p, s.lead_frames, s.jumped, clock_start);
    if (preview && s.fresh_start) {
      s.next.start_frame = p.start_frame;
      s.next.start_pending = !p.resumed;
    }
    s.next.gen = gen;
  }
  if (s.next.start_pending && p.pos_frames + s.lead_frames >= s.next.start_frame - kFireEarlyS * p.fps) {
    s.chase = true;
    s.next.start_pending = false;
  }
  s.next.firing = true;
  s.next.pos_frames = p.pos_frames;
  s.next.jump_mark = p.jump_mark;
  return s;
}

std::optional<std::size_t> latest_tempo_entry(const std::vector<ScheduleEntry>& entries, std::size_t before) {
  for (std::size_t i = std::min(before, entries.size()); i-- > 0;) {
    const ScheduleEntry& e = entries[i];
    if (!e.tempoSync) continue;
    const std::vector<OscMessage>& on = e.scheduled->press;
    if (std::any_of(on.begin(), on.end(), [](const OscMessage& m) { return m.address == kTempoAddress; })) return i;
  }
  return std::nullopt;
}

bool ramped_message(const ScheduledPress& a, const OscMessage& m) {
  return a.ramp && std::any_of(a.ramp->msgs.begin(), a.ramp->msgs.end(), [&](const OscMessage& r) {
           return r.address == m.address && r.port == m.port && r.host == m.host;
         });
}

std::optional<double> press_in_s(const FireInput& in) {
  if (in.next_index >= in.entries.size()) return std::nullopt;
  return (in.entries[in.next_index].frame - in.lead_frames - in.pos_frames) / in.fps;
}

double spin_margin_s(double overshoot_max_s) {
  return std::clamp(overshoot_max_s + kSpinBeyondOversleepS, kSpinMinS, kSpinMaxS);
}

Wake plan_wake(const FireInput& in, double hold_in_s, double spin_s) {
  // Within this of a deadline the pass spins rather than sleeps once more.
  const double window_s = spin_s + kFireEarlyS;
  const auto sleep_until = [&](double deadline_in_s) {
    return Wake{WakeKind::Sleep, std::clamp(deadline_in_s - spin_s, kSleepMinS, kSleepMaxS), true, 0.0};
  };
  const std::optional<double> press_in = press_in_s(in);
  if (!press_in) {
    if (hold_in_s <= window_s) return Wake{WakeKind::SpinToHold};
    return sleep_until(hold_in_s);
  }
  if (!std::isfinite(*press_in)) return Wake{WakeKind::Sleep, kSleepMaxS, false, 0.0};
  if (hold_in_s <= window_s && *press_in > hold_in_s) return Wake{WakeKind::SpinToHold};
  if (*press_in > window_s) return sleep_until(std::min(*press_in, hold_in_s));
  return Wake{WakeKind::SpinToPress, 0.0, false, *press_in};
}

std::size_t plan_batch(const FireInput& in, std::vector<PressStep>& steps) {
  steps.clear();
  const std::vector<ScheduleEntry>& entries = in.entries;
  const std::size_t first = in.next_index;
  std::size_t end = first;
  while (end < entries.size() && end - first < kBatchMax &&
         entries[end].frame - in.lead_frames <= in.pos_frames + kFireEarlyS * in.fps)
    ++end;
  for (std::size_t i = first; i < end; ++i) {
    const ScheduleEntry& e = entries[i];
    const ScheduledPress& a = *e.scheduled;
    PressStep s;
    s.index = i;
    s.identity = identity_of(e);
    s.duplicate = std::any_of(in.recent.begin(), in.recent.end(), [&](const Recent& r) {
      return r.identity == s.identity && std::fabs(r.frame - e.frame) < 1e-6;
    });
    if (!s.duplicate) {
      s.late_s = (in.pos_frames - (e.frame - in.lead_frames)) / in.fps;
      s.fire = s.late_s <= kLateToPlayS && (!e.tempoSync || in.osc_on);
      s.report = in.reports && s.late_s <= kLateToReportS && !e.tempoSync && !a.key.empty();
      s.release_first = !a.key.empty() && (s.fire || s.report);
      s.hold = e.tempoSync ? (s.fire && !a.release.empty()) : (s.fire || s.report);
    }
    steps.push_back(std::move(s));
  }
  return end;
}

std::uint64_t whole_ms(double now_s) {
  const double ms = now_s * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

FiredPress fired_record(const ScheduleEntry& e, double now_s, double late_s, bool rec, bool live) {
  const ScheduledPress& a = *e.scheduled;
  return FiredPress{whole_ms(now_s), e.song, a.pad, a.label, a.color, e.frame, e.tSong, late_s * 1000.0, rec, live};
}

}  // namespace tavrik
