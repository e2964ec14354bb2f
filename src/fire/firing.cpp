#include "fire/firing.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/slots.h"
#include "host/threads.h"
#include "json/write.h"

namespace tavrik {

namespace {

constexpr std::uint64_t kNoGeneration = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kBatchMax = 64;
constexpr std::size_t kRecentMax = 256;
constexpr double kRecentSeconds = 0.25;
constexpr double kLateToPlay = 0.06;
// A restart along a running playhead still plays an entry this far behind, so a
// press that is passing while the schedule is replaced is not lost.
constexpr double kRestartBehindSeconds = 0.004;
constexpr double kLateToReport = 1.5;
constexpr std::string_view kTempoAddress = "/composition/tempocontroller/tempo";

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

void sleep_seconds(double s) {
  if (!(s > 0)) return;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
  }
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// A number with `decimals` digits after the point; "NaN", "inf" and "-inf" as such.
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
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

// Number of entries whose frame is below `x`.
std::uint64_t whole_ms(double t) {
  double ms = t * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

struct Recent {
  double time;
  double frame;
  std::string identity;
};

// Where the playhead is, read from the preview or the show clock.
struct Position {
  double fps = 1.0;
  double pos = std::numeric_limits<double>::quiet_NaN();
  double jump_mark = 0.0;
  bool running = false;
  bool fresh = false;
  bool folder_match = true;  // the clock names no folder, or the schedule's
};

struct Gates {
  bool arm = false;
  ArmWhen when = ArmWhen::Rec;
  bool live_osc = false;
  double latency_ms = 0.0;
  bool midi_out = false;
  bool tc_armed = false;
  bool tc_midi = false;
  bool linked = false;
};

class Firer {
 public:
  Firer(EngineState& engine, const FireLoopOptions& opts)
      : e_(engine),
        out_(opts.out ? *opts.out : live_outputs()),
        quit_(opts.quit ? *opts.quit : fire_quit()),
        ack_(opts.ack ? *opts.ack : fire_ack()),
        trace_(std::getenv("TAVRIK_TRACE") != nullptr),
        last_decay_(engine.engine_time()) {}

  void pass();

 private:
  double now() const { return e_.engine_time(); }

  // `folder` is the schedule's Tollix folder.
  Position read_position(bool preview, const std::optional<std::string>& folder, double t) {
    Position p;
    if (preview) {
      e_.preview.with([&](const PreviewState& s) {
        p.fps = 1000.0;
        p.running = s.playing;
        p.pos = (s.playing ? s.t + (t - s.at) : s.t) * 1000.0;
        p.fresh = true;
        p.jump_mark = s.at;
      });
    } else {
      e_.clock.with([&](const Clock& c) {
        p.fps = std::max(std::round(c.fps), 1.0);
        p.running = c.running;
        p.pos = clock_position(c, t);
        p.fresh = (t - c.updated) <= 0.6 && (c.src != "ltc" || c.age <= 0.2);
        p.jump_mark = static_cast<double>(c.jumps);
        p.folder_match = !c.folder || (folder && *folder == *c.folder);
      });
    }
    return p;
  }

  double reread_position(bool preview, double t) {
    if (preview) {
      return e_.preview.with([&](const PreviewState& s) { return (s.t + (t - s.at)) * 1000.0; });
    }
    return e_.clock.with([&](const Clock& c) { return clock_position(c, t); });
  }

  void trace_point(const char* name, double& phase_start) {
    if (!trace_) return;
    double t = now();
    double ms = (t - phase_start) * 1000.0;
    if (ms > 2.0) std::fprintf(stderr, "[trace] %s %.2f ms\n", name, ms);
    phase_start = t;
  }

  void release_all(double limit, bool clamp, bool midi_out) {
    for (HeldPress& h : holds_) {
      if (clamp) h.end_frame = clamp_end_frame(h.end_frame, limit);
      release_press(h, midi_out, out_);
    }
    holds_.clear();
  }

  void learn_overshoot(double requested, double measured) {
    double over = std::max(measured - requested, 0.0);
    if (over > overshoot_max_) overshoot_max_ = std::min(over, 0.014);
    double t = now();
    if (t - last_decay_ > 1.0) {
      overshoot_max_ *= 0.7;
      last_decay_ = t;
    }
  }

  // Sleeps `s` seconds and learns the overshoot; gives the overshoot.
  double learning_sleep(double s) {
    double before = now();
    sleep_seconds(s);
    double measured = now() - before;
    learn_overshoot(s, measured);
    return std::max(measured - s, 0.0);
  }

  void spin_until(double deadline) {
    while (now() < deadline) cpu_relax();
  }

  // Where the show clock began to run when this pass is its first running one
  // after a pass that saw it stand still; remembers the still position.
  std::optional<double> follow_clock_start(bool preview, const Position& p) {
    std::optional<double> started;
    if (preview) {
      clock_still_pos_.reset();
      return started;
    }
    if (p.running && clock_still_pos_) started = clock_still_pos_;
    clock_still_pos_ = p.running ? std::nullopt : std::optional<double>(p.pos);
    return started;
  }

  double first_frame_to_play(const ScheduleSnapshot& snap, const Position& p, double lead, bool jumped,
                             std::optional<double> clock_start);

  void quit();
  void stop(const Gates& g);
  void restart(const ScheduleSnapshot& snap, const Position& p, std::uint64_t gen, double first_frame, bool jumped,
               bool osc_on, bool midi_out, double t2);
  void start_chase(const ScheduleSnapshot& snap, const Position& p, double lead, bool osc_on, const Gates& g);
  void wait_and_fire(const ScheduleSnapshot& snap, const Position& p, double lead, bool osc_on, const Gates& g,
                     double t2);
  void fire_batch(const ScheduleSnapshot& snap, double fps, double lead, bool osc_on, const Gates& g);

  EngineState& e_;
  FireOutputs& out_;
  std::atomic<bool>& quit_;
  std::atomic<bool>& ack_;
  const bool trace_;

  std::vector<HeldPress> holds_;
  std::deque<Recent> recent_;
  std::uint64_t last_gen_ = kNoGeneration;
  double last_pos_ = std::numeric_limits<double>::quiet_NaN();
  double last_jump_mark_ = 0.0;
  std::size_t next_index_ = 0;
  bool was_firing_ = false;
  bool start_pending_ = false;
  double start_pos_ = 0.0;
  std::optional<double> clock_still_pos_;  // frames, while the show clock stands still
  double overshoot_max_ = 0.0;
  double last_decay_;
};

void Firer::pass() {
  double t = now();
  double phase = t;
  if (quit_.load()) {
    quit();
    return;
  }
  Gates g;
  e_.settings.with([&](const Settings& s) {
    g.arm = s.arm;
    g.when = s.when;
    g.live_osc = s.liveOsc;
    g.latency_ms = s.latencyMs;
    g.midi_out = s.midiOut;
  });
  ramp_holds(holds_, t, trace_, out_);
  if (!holds_.empty()) {
    expire_holds(holds_, t, g.midi_out, out_);
    trace_point("held", phase);
  }
  std::uint64_t gen = 0;
  std::shared_ptr<const ScheduleSnapshot> snap_ref = e_.current_schedule(gen);
  trace_point("sched", phase);
  if (!snap_ref) snap_ref = std::make_shared<const ScheduleSnapshot>();
  const ScheduleSnapshot& snap = *snap_ref;

  double t2 = now();
  Position p = read_position(snap.preview, snap.folder, t2);
  const std::optional<double> clock_start = follow_clock_start(snap.preview, p);
  trace_point("clock", phase);

  e_.tc.with([&](const TcState& tc) {
    g.tc_armed = tc.rec.armed;
    g.tc_midi = tc.rec.midi;
  });
  trace_point("tc", phase);
  g.linked = e_.link.with([](const LinkStatus& l) { return l.linked; });
  trace_point("link", phase);

  bool active = snap.preview || (g.arm && g.linked);
  bool firing = active && p.running && p.fresh && p.folder_match &&
                (snap.preview || g.when == ArmWhen::Play || (g.tc_armed && g.tc_midi));

  if (!firing) {
    stop(g);
    last_pos_ = std::numeric_limits<double>::quiet_NaN();
    start_pending_ = false;
    if (active)
      learning_sleep(0.004);
    else
      sleep_seconds(0.040);
    return;
  }

  double lead = std::max(g.latency_ms / 1000.0 * p.fps, 0.0);
  bool osc_on = g.live_osc || snap.preview;
  bool jumped = std::isfinite(last_pos_) && (p.jump_mark != last_jump_mark_ || p.pos > last_pos_ + 0.5 * p.fps);
  if (gen != last_gen_ || jumped || !was_firing_) {
    const double first_frame = first_frame_to_play(snap, p, lead, jumped, clock_start);
    restart(snap, p, gen, first_frame, jumped, osc_on, g.midi_out, t2);
  }
  if (start_pending_ && p.pos + lead >= start_pos_ - 0.0005 * p.fps) {
    start_chase(snap, p, lead, osc_on, g);
    start_pending_ = false;
  }
  last_pos_ = p.pos;
  last_jump_mark_ = p.jump_mark;
  wait_and_fire(snap, p, lead, osc_on, g, t2);
}

void Firer::quit() {
  bool midi_out = e_.settings.with([](const Settings& s) { return s.midiOut; });
  double t = now();
  double p = e_.clock.with([&](const Clock& c) { return clock_position(c, t); });
  release_all(std::max(p, 0.0), std::isfinite(p), midi_out);
  ack_.store(true);
  sleep_seconds(0.050);
}

void Firer::stop(const Gates& g) {
  if (!was_firing_) return;
  bool finite = std::isfinite(last_pos_);
  release_all(finite ? std::max(last_pos_, 0.0) : 0.0, finite, g.midi_out);
  was_firing_ = false;
  e_.mark_changed();
}

// The frame from which a restart plays. A fresh start (the preview starting or
// seeking, the show clock leaving a standstill) is noticed some milliseconds
// late, so it plays the entries from its start point on, up to the late limit;
// a start point ahead of the playhead is none of this run's.
double Firer::first_frame_to_play(const ScheduleSnapshot& snap, const Position& p, double lead, bool jumped,
                                  std::optional<double> clock_start) {
  const double due_now = p.pos + lead;
  const double late_limit = due_now - kLateToPlay * p.fps;
  if (snap.preview && (jumped || !was_firing_)) {
    double from = e_.preview.with([](const PreviewState& s) { return s.from; });
    start_pos_ = from * p.fps;
    start_pending_ = true;
    return std::max(start_pos_, late_limit);
  }
  if (!was_firing_ && !jumped && clock_start && *clock_start <= due_now) return std::max(*clock_start, late_limit);
  return due_now - kRestartBehindSeconds * p.fps;
}

// `first_frame` is the frame of the first entry to play.
void Firer::restart(const ScheduleSnapshot& snap, const Position& p, std::uint64_t gen, double first_frame,
                    bool jumped, bool osc_on, bool midi_out, double t2) {
  if (trace_) {
    std::fprintf(stderr, "[trace] (re)start gen %llu -> %llu jumped %s was_firing %s pos %s last %s preview %s now %s\n",
                 static_cast<unsigned long long>(last_gen_), static_cast<unsigned long long>(gen), bool_text(jumped),
                 bool_text(was_firing_), fixed(p.pos, 1).c_str(), fixed(last_pos_, 1).c_str(),
                 bool_text(snap.preview), fixed(t2, 4).c_str());
  }
  if (jumped) {
    release_all(std::max(last_pos_, 0.0), true, midi_out);
    recent_.clear();
  }
  last_gen_ = gen;
  const std::vector<ScheduleEntry>& entries = snap.entries;
  bool fresh_start = jumped || !was_firing_;
  next_index_ = count_below(entries, first_frame);
  if (fresh_start && osc_on && !snap.preview) {
    for (std::size_t i = std::min(next_index_, entries.size()); i-- > 0;) {
      const ScheduleEntry& e = entries[i];
      if (!e.tempoSync) continue;
      const std::vector<OscMessage>& on = e.scheduled->press;
      bool tempo = std::any_of(on.begin(), on.end(), [](const OscMessage& m) { return m.address == kTempoAddress; });
      if (!tempo) continue;
      for (const OscMessage& m : on) out_.osc(m);
      break;
    }
  }
  if (!was_firing_) {
    e_.mark_changed();
    was_firing_ = true;
  }
}

void Firer::start_chase(const ScheduleSnapshot& snap, const Position& p, double lead, bool osc_on, const Gates& g) {
  double t3 = now();
  const std::vector<ScheduleEntry>& entries = snap.entries;
  std::size_t upto = count_below(entries, start_pos_);
  std::vector<HeldAt> found = held_presses_at(entries, upto, start_pos_, p.fps);
  if (trace_) {
    std::string list = "[";
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i) list += ", ";
      list += "(" + std::to_string(found[i].index) + ", " + json::format_f64(found[i].elapsed) + ", " +
              json::format_f64(found[i].remaining) + ")";
    }
    list += "]";
    std::fprintf(stderr, "[trace] chase from %s pos %s lead %s t_now %s found %s\n", fixed(start_pos_, 1).c_str(),
                 fixed(p.pos, 1).c_str(), fixed(lead, 1).c_str(), fixed(t3, 4).c_str(), list.c_str());
  }
  for (const HeldAt& f : found) {
    const ScheduleEntry& e = entries[f.index];
    const ScheduledPress& a = *e.scheduled;
    if (osc_on) {
      for (const OscMessage& m : a.press) {
        bool ramped = a.ramp && std::any_of(a.ramp->msgs.begin(), a.ramp->msgs.end(), [&](const OscMessage& r) {
                        return r.address == m.address && r.port == m.port && r.host == m.host;
                      });
        if (!ramped) out_.osc(m);
      }
    }
    if (g.midi_out && !a.key.empty()) out_.midi(a.key, true, a.velocity);
    HeldPress h;
    h.end_time = (a.ramp || !a.release.empty()) ? t3 + f.remaining : t3 + a.holdMs / 1000.0;
    h.start_time = t3 - f.elapsed;
    h.next_ramp = t3;
    h.end_frame = e.frame + a.holdMs / 1000.0 * p.fps;
    h.action = e.scheduled;
    h.osc = osc_on;
    h.report = false;
    h.fired = true;
    holds_.push_back(std::move(h));
    e_.fired_count.fetch_add(1, std::memory_order_relaxed);
    recent_.push_back(Recent{t3, e.frame, identity_of(e)});
    out_.side(FireSideItem{FiredPress{whole_ms(t3), e.song, a.pad, a.label, a.color, e.frame, e.tSong,
                                      f.elapsed * 1000.0, false, true}});
  }
}

void Firer::wait_and_fire(const ScheduleSnapshot& snap, const Position& p, double lead, bool osc_on, const Gates& g,
                          double t2) {
  const double spin = std::clamp(overshoot_max_ + 0.001, 0.002, 0.015);
  const double window = spin + 0.0005;
  double hold_wake = std::numeric_limits<double>::infinity();
  for (const HeldPress& h : holds_) hold_wake = std::min(hold_wake, h.end_time);
  const double hold_in = hold_wake - t2;
  const std::vector<ScheduleEntry>& entries = snap.entries;

  if (next_index_ >= entries.size()) {
    if (hold_in <= window)
      spin_until(hold_wake);
    else
      learning_sleep(std::clamp(hold_in - spin, 0.0005, 0.005));
    return;
  }
  double press_in = (entries[next_index_].frame - lead - p.pos) / p.fps;
  if (!std::isfinite(press_in)) {
    sleep_seconds(0.005);
    return;
  }
  if (hold_in <= window && press_in > hold_in) {
    spin_until(hold_wake);
    return;
  }
  if (press_in > window) {
    double s = std::clamp(std::min(press_in, hold_in) - spin, 0.0005, 0.005);
    double over = learning_sleep(s);
    if (trace_ && over > 0.002) {
      std::fprintf(stderr, "[trace] overslept %.2f ms (wanted %.2f ms, press in %.2f ms, spin %.1f ms)\n",
                   over * 1000.0, s * 1000.0, press_in * 1000.0, spin * 1000.0);
    }
    return;
  }
  if (press_in > 0) spin_until(t2 + press_in);
  fire_batch(snap, p.fps, lead, osc_on, g);
}

void Firer::fire_batch(const ScheduleSnapshot& snap, double fps, double lead, bool osc_on, const Gates& g) {
  const double tf = now();
  double phase = tf;
  const double pos = reread_position(snap.preview, tf);
  const std::vector<ScheduleEntry>& entries = snap.entries;
  std::size_t first = next_index_;
  std::size_t end = first;
  while (end < entries.size() && end - first < kBatchMax && entries[end].frame - lead <= pos + 0.0005 * fps) ++end;
  if (end == first) return;
  next_index_ = end;
  const bool rec = g.linked && g.tc_armed && g.tc_midi && !snap.preview;

  struct Item {
    std::string identity;
    double late = 0.0;
    bool fire = false;
    bool report = false;
    bool duplicate = false;
  };
  Item items[kBatchMax];

  for (std::size_t i = first; i < end; ++i) {
    const ScheduleEntry& e = entries[i];
    const ScheduledPress& a = *e.scheduled;
    Item& it = items[i - first];
    it.identity = identity_of(e);
    it.duplicate = std::any_of(recent_.begin(), recent_.end(), [&](const Recent& r) {
      return r.identity == it.identity && std::fabs(r.frame - e.frame) < 1e-6;
    });
    if (it.duplicate) continue;
    it.late = (pos - (e.frame - lead)) / fps;
    it.fire = it.late <= kLateToPlay && (!e.tempoSync || osc_on);
    it.report = rec && it.late <= kLateToReport && !e.tempoSync && !a.key.empty();
    if (!a.key.empty() && (it.fire || it.report)) {
      auto held = std::find_if(holds_.begin(), holds_.end(), [&](const HeldPress& h) { return h.action->key == a.key; });
      if (held != holds_.end()) {
        HeldPress h = std::move(*held);
        if (held + 1 != holds_.end()) *held = std::move(holds_.back());
        holds_.pop_back();
        h.end_frame = clamp_end_frame(h.end_frame, e.frame);
        release_press(h, g.midi_out, out_);
      }
    }
    if (it.fire && osc_on) {
      for (const OscMessage& m : a.press) out_.osc(m);
    }
  }
  trace_point("osc", phase);

  for (std::size_t i = first; i < end; ++i) {
    const Item& it = items[i - first];
    if (it.duplicate) continue;
    const ScheduleEntry& e = entries[i];
    const ScheduledPress& a = *e.scheduled;
    if (it.fire && g.midi_out && !a.key.empty()) out_.midi(a.key, true, a.velocity);
    if (it.report) out_.side(FireSideItem{PressReportItem{a.key, e.frame, report_frame(e.frame), true, a.velocity}});
    bool hold = e.tempoSync ? (it.fire && !a.release.empty()) : (it.fire || it.report);
    if (hold) {
      HeldPress h;
      h.end_time = tf + a.holdMs / 1000.0;
      h.start_time = tf;
      h.next_ramp = tf + 1.0 / 30.0;
      h.end_frame = e.frame + a.holdMs / 1000.0 * fps;
      h.action = e.scheduled;
      h.osc = it.fire ? osc_on : false;
      h.report = it.report;
      h.fired = it.fire;
      holds_.push_back(std::move(h));
    }
    e_.fired_count.fetch_add(1, std::memory_order_relaxed);
    recent_.push_back(Recent{tf, e.frame, it.identity});
    out_.side(FireSideItem{FiredPress{whole_ms(tf), e.song, a.pad, a.label, a.color, e.frame, e.tSong,
                                      it.late * 1000.0, it.report, it.fire}});
    if (trace_) std::fprintf(stderr, "[trace] fired %s late %.2f ms\n", a.pad.c_str(), it.late * 1000.0);
  }
  while (!recent_.empty() && (recent_.size() > kRecentMax || recent_.front().time < tf - kRecentSeconds))
    recent_.pop_front();
  trace_point("rest", phase);
}

}  // namespace

void fire_loop(EngineState& engine, const FireLoopOptions& opts) {
  Firer f(engine, opts);
  while (!(opts.stop && opts.stop->load())) f.pass();
}

RealtimeGrant raise_fire_priority() { return make_thread_realtime(kFirePriority); }

void fire_thread_entry(std::shared_ptr<EngineState> engine) {
  if (raise_fire_priority() == RealtimeGrant::None) {
    std::fprintf(stderr, "[Tavrik] firing thread runs without real-time priority\n");
    std::fflush(stderr);
  }
  fire_loop(*engine);
}

bool start_fire(std::shared_ptr<EngineState> engine) {
  return host::start_long_lived("tavrik-fire", [engine] { fire_thread_entry(engine); });
}

}  // namespace tavrik
