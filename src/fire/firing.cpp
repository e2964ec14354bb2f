/*
 * Plays a schedule against the show clock or the preview: a pass takes fresh readings, decides
 * whether to fire, and waits at most once before the loop comes round again. pass() first ramps
 * and expires held presses, then has plan_start weigh the readings against memory_, the outcome of
 * the previous pass. The plan leads to stop(), or to restart() and start_chase() as needed and
 * then wait_and_fire(), which sleeps, spins or goes on to fire_batch(). stop() and restart() need
 * the old memory_, so it is replaced after them. Holds, recent presses and the next index carry
 * over between passes without a lock, as one thread runs the Firer.
 */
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
#include "fire/fire_plan.h"
#include "fire/fire_trace.h"
#include "host/threads.h"
#include "json/write.h"

namespace tavrik {

namespace {

// An idle pass that could fire soon (armed and linked, or the preview) looks
// again after this, so a start is seen within a few milliseconds ...
constexpr double kIdleActiveS = 0.004;
// ... and one that cannot fire without a setting changing, after this.
constexpr double kIdleInactiveS = 0.040;
// After a quit the thread only waits for the process to end.
constexpr double kAfterQuitS = 0.050;
// One oversleep above this is a preemption rather than the timer's slack, so it
// does not widen the spin.
constexpr double kOversleepCapS = 0.014;
// Every this often the worst oversleep seen is scaled by kOversleepDecay, so
// one slow wake-up widens the spin only for a few seconds.
constexpr double kOversleepDecayEveryS = 1.0;
// Five such steps bring the largest value kept, 14 ms, down to about 2.4 ms.
constexpr double kOversleepDecay = 0.7;
// An oversleep longer than this is worth a trace line.
constexpr double kOversleepTraceS = 0.002;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

void sleep_seconds(double s) {
  // Written as a negation so that NaN is turned away too, before the cast to time_t.
  if (!(s > 0)) return;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  // A signal ends the sleep early and leaves the time still to go in `ts`, so the next round
  // sleeps only the rest.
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

// Waits and sends for the plan of fire_plan.h, and records what went out.
class Firer {
 public:
  Firer(EngineState& engine, const FireLoopOptions& opts)
      : e_(engine),
        out_(opts.out ? *opts.out : live_outputs()),
        quit_(opts.quit ? *opts.quit : fire_quit()),
        ack_(opts.ack ? *opts.ack : fire_ack()),
        last_decay_s_(engine.engine_time()) {
    steps_.reserve(kBatchMax);
  }

  void pass();

 private:
  // Several methods take a parameter of the same name that hides this one; there the time is the
  // one the caller read, not a new reading.
  double now_s() const { return e_.engine_time(); }

  // `folder` is the schedule's Tollix folder.
  Position read_position(bool preview, const std::optional<std::string>& folder, double now_s) {
    if (preview) return e_.preview.with([&](const PreviewState& s) { return preview_reading(s, now_s); });
    return e_.clock.with([&](const Clock& c) { return clock_reading(c, now_s, folder); });
  }

  // Gives only the frame, for the second look just before a batch; the frame rate and the rest
  // stay as the pass first read them.
  double reread_position(bool preview, double now_s) {
    if (preview) return e_.preview.with([&](const PreviewState& s) { return preview_reading(s, now_s).pos_frames; });
    return e_.clock.with([&](const Clock& c) { return clock_position(c, now_s); });
  }

  // Copies the settings once, so that the whole pass works with one set of values. The timecode
  // and link gates are filled in later by pass().
  FireGates read_gates() {
    FireGates g;
    e_.settings.with([&](const Settings& s) {
      g.arm = s.arm;
      g.when = s.when;
      g.live_osc = s.liveOsc;
      g.latency_ms = s.latencyMs;
      g.midi_out = s.midiOut;
    });
    return g;
  }

  void phase(const char* name, double& phase_start_s) {
    // Asks on() first, so that without a trace the clock is not read for it.
    if (trace_.on()) trace_.phase(name, phase_start_s, now_s());
  }

  // With `clamp` false the holds keep their planned end frames, for callers that have no finite
  // position to end them at.
  void release_all(double limit_frame, bool clamp, bool midi_out) {
    for (HeldPress& h : holds_) {
      if (clamp) h.end_frame = clamp_end_frame(h.end_frame, limit_frame);
      release_press(h, midi_out, out_);
    }
    holds_.clear();
  }

  // Releases the held press of `key`, if any, ending it at `end_frame`.
  void release_key(const std::string& key, double end_frame, bool midi_out) {
    auto held = std::find_if(holds_.begin(), holds_.end(), [&](const HeldPress& h) { return h.action->key == key; });
    if (held == holds_.end()) return;
    HeldPress h = std::move(*held);
    // The last hold fills the gap, so the order of holds_ means nothing. The test avoids moving
    // the last hold onto itself.
    if (held + 1 != holds_.end()) *held = std::move(holds_.back());
    holds_.pop_back();
    h.end_frame = clamp_end_frame(h.end_frame, end_frame);
    release_press(h, midi_out, out_);
  }

  // The worst oversleep rises at once but falls only by the decay, at most one step a call. One of
  // 30 ms counts as 14 ms, and a later one of 1 ms leaves that as it is. wait_and_fire turns the
  // result into the spin margin.
  void learn_oversleep(double requested_s, double measured_s) {
    const double over_s = std::max(measured_s - requested_s, 0.0);
    if (over_s > oversleep_max_s_) oversleep_max_s_ = std::min(over_s, kOversleepCapS);
    const double now = now_s();
    if (now - last_decay_s_ > kOversleepDecayEveryS) {
      oversleep_max_s_ *= kOversleepDecay;
      last_decay_s_ = now;
    }
  }

  // Sleeps `s` seconds and learns the oversleep; gives the oversleep.
  double learning_sleep(double s) {
    const double before_s = now_s();
    sleep_seconds(s);
    const double measured_s = now_s() - before_s;
    learn_oversleep(s, measured_s);
    return std::max(measured_s - s, 0.0);
  }

  // Holds the processor and checks nothing but the time, so a quit or a new setting goes unseen
  // until the deadline. Callers must pass a finite, near one.
  void spin_until(double deadline_s) {
    while (now_s() < deadline_s) cpu_relax();
  }

  // Where the show clock began to run when this pass is its first running one
  // after a pass that saw it stand still; remembers the still position.
  std::optional<double> follow_clock_start(bool preview, const Position& p) {
    std::optional<double> started;
    if (preview) {
      // Forgets the still frame, so that one seen before the preview is not taken for a start
      // after it.
      clock_still_frame_.reset();
      return started;
    }
    if (p.running && clock_still_frame_) started = clock_still_frame_;
    // Set while still and emptied while running, so a start is reported once: still at 100 and
    // then running at 103 gives 100, and the next running pass gives nothing.
    clock_still_frame_ = p.running ? std::nullopt : std::optional<double>(p.pos_frames);
    return started;
  }

  // Records a press that went out (or was reported) at `now_s`.
  void record(const ScheduleEntry& e, std::string identity, double now_s, double late_s, bool rec, bool live) {
    e_.fired_count.fetch_add(1, std::memory_order_relaxed);
    // Appended in time order, which lets fire_batch trim old records from the front.
    recent_.push_back(Recent{now_s, e.frame, std::move(identity)});
    out_.side(FireSideItem{fired_record(e, now_s, late_s, rec, live)});
  }

  void quit();
  void stop(const FireGates& g);
  void restart(const ScheduleSnapshot& snap, const Position& p, std::uint64_t gen, const StartPlan& plan,
               const FireGates& g, double now_s);
  void start_chase(const ScheduleSnapshot& snap, const Position& p, const StartPlan& plan, const FireGates& g);
  void wait_and_fire(const ScheduleSnapshot& snap, const Position& p, const StartPlan& plan, const FireGates& g,
                     double now_s);
  void fire_batch(const ScheduleSnapshot& snap, double fps, const StartPlan& plan, const FireGates& g);

  EngineState& e_;
  FireOutputs& out_;
  std::atomic<bool>& quit_;
  std::atomic<bool>& ack_;
  const Trace trace_;

  std::vector<HeldPress> holds_;
  std::deque<Recent> recent_;
  std::vector<PressStep> steps_;  // the batch's plan, kept to spare an allocation a batch
  PassMemory memory_;
  // The first entry not yet dealt with: restart() places it and fire_batch() moves it on.
  std::size_t next_index_ = 0;
  std::optional<double> clock_still_frame_;  // while the show clock stands still
  double oversleep_max_s_ = 0.0;
  double last_decay_s_;
};

void Firer::pass() {
  const double pass_start_s = now_s();
  double phase_start_s = pass_start_s;
  if (quit_.load()) {
    quit();
    return;
  }
  FireGates g = read_gates();
  ramp_holds(holds_, pass_start_s, trace_, out_);
  if (!holds_.empty()) {
    expire_holds(holds_, pass_start_s, g.midi_out, out_);
    phase("held", phase_start_s);
  }
  std::uint64_t gen = 0;
  // This reference keeps the snapshot alive through the pass, even if another thread publishes a
  // new schedule meanwhile.
  std::shared_ptr<const ScheduleSnapshot> snap_ref = e_.current_schedule(gen);
  phase("sched", phase_start_s);
  // An empty schedule stands in for none, so the steps below need no null check.
  if (!snap_ref) snap_ref = std::make_shared<const ScheduleSnapshot>();
  const ScheduleSnapshot& snap = *snap_ref;

  // The time that belongs to position `p`; the waits further down count from it and not from when
  // they begin.
  const double read_s = now_s();
  const Position p = read_position(snap.preview, snap.folder, read_s);
  const std::optional<double> clock_start = follow_clock_start(snap.preview, p);
  phase("clock", phase_start_s);

  e_.tc.with([&](const TcState& tc) {
    g.tc_armed = tc.rec.armed;
    g.tc_midi = tc.rec.midi;
  });
  phase("tc", phase_start_s);
  g.linked = e_.link.with([](const LinkStatus& l) { return l.linked; });
  phase("link", phase_start_s);

  const StartPlan plan = plan_start(memory_, gen, snap.preview, p, g, clock_start);
  if (!plan.firing) {
    // Must run before memory_ is replaced, as it asks whether the previous pass was firing and
    // where it stood.
    stop(g);
    memory_ = plan.next;
    if (plan.active)
      learning_sleep(kIdleActiveS);
    else
      sleep_seconds(kIdleInactiveS);
    return;
  }
  // The restart comes before the chase, since after a jump it releases every hold and would take
  // the chased ones with it. Both come before the new memory_; the chase takes its start frame
  // from plan.next.
  if (plan.restart) restart(snap, p, gen, plan, g, read_s);
  if (plan.chase) start_chase(snap, p, plan, g);
  memory_ = plan.next;
  wait_and_fire(snap, p, plan, g, read_s);
}

// Ends every hold at the show clock's position, or at its planned end frame when that position is
// not finite. The acknowledgement comes last, so whoever sees it knows the releases have been
// handed to the outputs. The loop goes on, and later passes come back here with no holds left.
void Firer::quit() {
  const bool midi_out = e_.settings.with([](const Settings& s) { return s.midiOut; });
  const double now = now_s();
  const double pos_frames = e_.clock.with([&](const Clock& c) { return clock_position(c, now); });
  release_all(std::max(pos_frames, 0.0), std::isfinite(pos_frames), midi_out);
  ack_.store(true);
  sleep_seconds(kAfterQuitS);
}

// Acts only when the previous pass was firing, so an idle stretch releases and marks the change
// once. Holds end at the last firing position: one planned to end at frame 500 is reported at 420
// if the pass before stood there.
void Firer::stop(const FireGates& g) {
  if (!memory_.firing) return;
  const bool finite = std::isfinite(memory_.pos_frames);
  release_all(finite ? std::max(memory_.pos_frames, 0.0) : 0.0, finite, g.midi_out);
  e_.mark_changed();
}

void Firer::restart(const ScheduleSnapshot& snap, const Position& p, std::uint64_t gen, const StartPlan& plan,
                    const FireGates& g, double now_s) {
  if (trace_.on()) {
    trace_.say("(re)start gen %llu -> %llu jumped %s was_firing %s pos %s last %s preview %s now %s",
               static_cast<unsigned long long>(memory_.gen), static_cast<unsigned long long>(gen),
               bool_text(plan.jumped), bool_text(memory_.firing), fixed(p.pos_frames, 1).c_str(),
               fixed(memory_.pos_frames, 1).c_str(), bool_text(snap.preview), fixed(now_s, 4).c_str());
  }
  if (plan.jumped) {
    // Holds end where the position was before the jump, not where it landed: going from frame 900
    // back to 100, a hold planned to end at 950 is reported at 900.
    release_all(std::max(memory_.pos_frames, 0.0), true, g.midi_out);
    // Presses recorded before the jump must not reach plan_batch as recent ones, since the same
    // entries may now be due again.
    recent_.clear();
  }
  const std::vector<ScheduleEntry>& entries = snap.entries;
  // An entry exactly on the first frame is still to come: with entries at 0, 50 and 100 and a
  // first frame of 50, the index is 1.
  next_index_ = count_below(entries, plan.first_frame);
  if (plan.fresh_start && plan.osc_on && !snap.preview) {
    // The start point passes over earlier entries, so the tempo they set is sent here, without a
    // hold or a fired record.
    if (std::optional<std::size_t> tempo = latest_tempo_entry(entries, next_index_))
      for (const OscMessage& m : entries[*tempo].scheduled->press) out_.osc(m);
  }
  // memory_ still tells of the previous pass, so a restart in the middle of firing does not mark a
  // change.
  if (!memory_.firing) e_.mark_changed();
}

void Firer::start_chase(const ScheduleSnapshot& snap, const Position& p, const StartPlan& plan, const FireGates& g) {
  const double now = now_s();
  const std::vector<ScheduleEntry>& entries = snap.entries;
  const double start_frame = plan.next.start_frame;
  // Leaves out a press exactly on the start frame, as count_below counts only earlier ones.
  const std::size_t upto = count_below(entries, start_frame);
  const std::vector<HeldAt> found = held_presses_at(entries, upto, start_frame, p.fps);
  if (trace_.on()) {
    std::string list = "[";
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i) list += ", ";
      list += "(" + std::to_string(found[i].index) + ", " + json::format_f64(found[i].elapsed_s) + ", " +
              json::format_f64(found[i].remaining_s) + ")";
    }
    list += "]";
    trace_.say("chase from %s pos %s lead %s t_now %s found %s", fixed(start_frame, 1).c_str(),
               fixed(p.pos_frames, 1).c_str(), fixed(plan.lead_frames, 1).c_str(), fixed(now, 4).c_str(),
               list.c_str());
  }
  for (const HeldAt& f : found) {
    const ScheduleEntry& e = entries[f.index];
    const ScheduledPress& a = *e.scheduled;
    // Ramped messages are held back, because the hold's first ramp step is due at once and carries
    // the value for this point of the ramp.
    if (plan.osc_on)
      for (const OscMessage& m : a.press)
        if (!ramped_message(a, m)) out_.osc(m);
    if (g.midi_out && !a.key.empty()) out_.midi(a.key, true, a.velocity);
    // No press report goes out here, so the hold is told to send none at its release either.
    holds_.push_back(held_press(e, p.fps, now, &f, HoldSends{plan.osc_on, false, true}));
    // The time already held is recorded as the lateness: a press at frame 100 chased from 125 at
    // 25 frames a second is 1 s late.
    record(e, identity_of(e), now, f.elapsed_s, false, true);
  }
}

void Firer::wait_and_fire(const ScheduleSnapshot& snap, const Position& p, const StartPlan& plan, const FireGates& g,
                          double read_s) {
  const double spin_s = spin_margin_s(oversleep_max_s_);
  // Stays infinite without holds, so that no hold end can be the nearest event.
  double hold_wake_s = std::numeric_limits<double>::infinity();
  for (const HeldPress& h : holds_) hold_wake_s = std::min(hold_wake_s, h.end_s);
  const FireInput in{snap.entries, next_index_, p.pos_frames, p.fps, plan.lead_frames, plan.osc_on, plan.reports,
                     recent_};
  const Wake wake = plan_wake(in, hold_wake_s - read_s, spin_s);
  switch (wake.kind) {
    case WakeKind::SpinToHold:
      // Only waits; the next pass finds the end time reached and releases the hold in
      // expire_holds.
      spin_until(hold_wake_s);
      return;
    case WakeKind::Sleep:
      if (!wake.learn) {
        sleep_seconds(wake.sleep_s);
        return;
      }
      if (const double over_s = learning_sleep(wake.sleep_s); over_s > kOversleepTraceS) {
        const std::optional<double> press_in = press_in_s(in);
        trace_.say("overslept %.2f ms (wanted %.2f ms, press in %.2f ms, spin %.1f ms)", over_s * 1000.0,
                   wake.sleep_s * 1000.0, press_in.value_or(NAN) * 1000.0, spin_s * 1000.0);
      }
      return;
    case WakeKind::SpinToPress:
      // Counting from read_s takes in the time spent since the reading: read at 10.000 s with a
      // press in 3 ms, the spin ends at 10.003 s however long the planning took. A press already
      // due skips the spin.
      if (wake.press_in_s > 0) spin_until(read_s + wake.press_in_s);
      fire_batch(snap, p.fps, plan, g);
      return;
  }
}

void Firer::fire_batch(const ScheduleSnapshot& snap, double fps, const StartPlan& plan, const FireGates& g) {
  const double fire_s = now_s();
  double phase_start_s = fire_s;
  const std::vector<ScheduleEntry>& entries = snap.entries;
  // The position is read again because the clock may have been moved during the spin; the batch
  // follows where it is now.
  const FireInput in{entries,           next_index_, reread_position(snap.preview, fire_s), fps, plan.lead_frames,
                     plan.osc_on, plan.reports, recent_};
  const std::size_t end = plan_batch(in, steps_);
  if (end == next_index_) return;
  // Moves past the whole batch, duplicates included, so that no later pass meets these entries
  // again unless a restart sets the index back.
  next_index_ = end;

  // Every OSC press first, each after the release of a held press of its key.
  for (const PressStep& s : steps_) {
    if (s.duplicate) continue;
    const ScheduleEntry& e = entries[s.index];
    if (s.release_first) release_key(e.scheduled->key, e.frame, g.midi_out);
    if (s.fire && plan.osc_on)
      for (const OscMessage& m : e.scheduled->press) out_.osc(m);
  }
  phase("osc", phase_start_s);

  // Notes, reports and records wait for this second loop, so that no OSC press of the batch is
  // delayed by them.
  for (PressStep& s : steps_) {
    if (s.duplicate) continue;
    const ScheduleEntry& e = entries[s.index];
    const ScheduledPress& a = *e.scheduled;
    if (s.fire && g.midi_out && !a.key.empty()) out_.midi(a.key, true, a.velocity);
    // Reports the scheduled frame even for a late press; the lateness goes into the fired record.
    if (s.report) out_.side(FireSideItem{PressReportItem{a.key, e.frame, report_frame(e.frame), true, a.velocity}});
    if (s.hold) holds_.push_back(held_press(e, fps, fire_s, nullptr, HoldSends{s.fire && plan.osc_on, s.report, s.fire}));
    // Moves the identity out of the step, which is not needed again: plan_batch fills steps_ anew
    // for the next batch.
    record(e, std::move(s.identity), fire_s, s.late_s, s.report, s.fire);
    trace_.say("fired %s late %.2f ms", a.pad.c_str(), s.late_s * 1000.0);
  }
  while (!recent_.empty() && (recent_.size() > kRecentMax || recent_.front().time_s < fire_s - kRecentS))
    recent_.pop_front();
  phase("rest", phase_start_s);
}

}  // namespace

void fire_loop(EngineState& engine, const FireLoopOptions& opts) {
  Firer f(engine, opts);
  // `stop` is looked at between passes, so a pass under way finishes and is counted first.
  while (!(opts.stop && opts.stop->load())) {
    f.pass();
    if (opts.passes) opts.passes->fetch_add(1);
  }
}

RealtimeGrant raise_fire_priority() { return make_thread_realtime(kFirePriority); }

void fire_thread_entry(std::shared_ptr<EngineState> engine) {
  // Must be asked from within the new thread, since the request applies to the calling one.
  if (raise_fire_priority() == RealtimeGrant::None) {
    std::fprintf(stderr, "[Tavrik] firing thread runs without real-time priority\n");
    std::fflush(stderr);
  }
  fire_loop(*engine);
}

bool start_fire(std::shared_ptr<EngineState> engine) {
  // The captured pointer keeps the engine alive for as long as the thread body runs.
  return host::start_long_lived("tavrik-fire", [engine] { fire_thread_entry(engine); });
}

}  // namespace tavrik
