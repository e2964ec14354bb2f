#pragma once
// The firing pass's decisions, apart from its waiting and sending: whether the
// pass fires at all, where a (re)start plays from, which due entries play,
// report, hold, release a held press first or repeat one fired lately, and how
// the pass waits for the next. Pure functions of what the pass knows; none of
// them reads a clock or sends anything.
//
// The pass plans in three steps, because it reads the position again after
// spinning to a press: plan_start once a pass, plan_wake on the position read
// before waiting, plan_batch on the position read when the wait is over.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/schedule_types.h"
#include "fire/holds.h"
#include "model/settings.h"

namespace tavrik {

// A press due within this much goes out with the batch already due, instead
// of waiting for a spin of its own (shorter than any sleep could keep).
inline constexpr double kFireEarlyS = 0.0005;
// A press later than this still plays: a pass that woke late is rarely later.
inline constexpr double kLateToPlayS = 0.06;
// A press later than this is still reported to Tollix's recording, which
// places it by its frame, not by when it came.
inline constexpr double kLateToReportS = 1.5;
// A restart along a running playhead still plays an entry this far behind, so
// a press that is passing while the schedule is replaced is not lost.
inline constexpr double kRestartBehindS = 0.004;
// A position this far ahead of the last pass's is a jump: no pass takes as long.
inline constexpr double kJumpAheadS = 0.5;
// The show clock is fresh while its last sample is younger than this
// (Tollix sends several a second while it runs) ...
inline constexpr double kClockFreshS = 0.6;
// ... and, for a time code source, while the time code itself is younger than this.
inline constexpr double kLtcFreshS = 0.2;
// At most this many entries go out in one batch, so one pass stays short.
inline constexpr std::size_t kBatchMax = 64;
// Fired presses are remembered this long (and at most this many), long enough
// to skip one that a schedule rebuilt or a small step back reaches again.
inline constexpr double kRecentS = 0.25;
inline constexpr std::size_t kRecentMax = 256;

// What the pass has read of the settings, the Tollix state and the link.
struct FireGates {
  bool arm = false;
  ArmWhen when = ArmWhen::Rec;
  bool live_osc = false;
  double latency_ms = 0.0;
  bool midi_out = false;
  bool tc_armed = false;
  bool tc_midi = false;
  bool linked = false;
};

// Where the playhead is, read from the preview or the show clock.
struct Position {
  double fps = 1.0;
  double pos_frames = std::numeric_limits<double>::quiet_NaN();
  double jump_mark = 0.0;    // changes when the playhead was set anew
  double start_frame = 0.0;  // the preview's start point
  bool resumed = false;      // the preview takes up a Listen under way: no chase at its start point
  bool running = false;
  bool fresh = false;
  bool folder_match = true;  // the clock names no folder, or the schedule's
};

// The show clock's reading at `now_s`, from a schedule of Tollix folder `folder`.
Position clock_reading(const Clock& c, double now_s, const std::optional<std::string>& folder);
// The preview's reading at `now_s`, in milliseconds as frames.
Position preview_reading(const PreviewState& s, double now_s);

// A press fired lately.
struct Recent {
  double time_s = 0.0;  // engine seconds
  double frame = 0.0;
  std::string identity;  // identity_of its entry
};

// Song, pad, key and label of an entry: two entries with the same identity at
// the same frame are the same press.
std::string identity_of(const ScheduleEntry& e);

inline constexpr std::uint64_t kNoGeneration = std::numeric_limits<std::uint64_t>::max();

// What the pass keeps from one firing pass to the next.
struct PassMemory {
  std::uint64_t gen = kNoGeneration;  // the schedule publication played
  double pos_frames = std::numeric_limits<double>::quiet_NaN();  // NaN once firing stops
  double jump_mark = 0.0;
  bool firing = false;
  bool start_pending = false;  // the presses held at the preview's start point are still to chase
  double start_frame = 0.0;
};

struct StartPlan {
  bool firing = false;       // presses go out; else holds are released and the pass idles
  bool active = false;       // the preview, or armed and linked: the idle pass waits briefly
  bool restart = false;      // a new schedule, a jump or the first firing pass
  bool jumped = false;       // holds are released and the recent presses forgotten
  bool fresh_start = false;  // jumped, or not firing before: the latest tempo entry is sent
  double first_frame = 0.0;  // on restart: the frame of the first entry to play
  bool chase = false;        // the presses held at the start point are pressed now
  double lead_frames = 0.0;  // presses go out this much before their frame
  bool osc_on = false;       // OSC goes out
  bool reports = false;      // presses are reported to Tollix's recording
  PassMemory next;           // the memory after this pass
};

// The pass's start decisions for schedule publication `gen` at `p`.
// `clock_start` is where the show clock began to run when this pass is the
// first to see it run after it stood still.
StartPlan plan_start(const PassMemory& memory, std::uint64_t gen, bool preview, const Position& p,
                     const FireGates& g, std::optional<double> clock_start);

// The tempo entry among entries[0, before) that a fresh start sends: the
// latest tempo-synced entry that sets the composition's tempo.
std::optional<std::size_t> latest_tempo_entry(const std::vector<ScheduleEntry>& entries, std::size_t before);

// Whether `m`, one of a press's messages, is also one of its ramp's (those go
// out as ramp steps, not with a chased press).
bool ramped_message(const ScheduledPress& a, const OscMessage& m);

// What the firing part of a pass knows.
struct FireInput {
  const std::vector<ScheduleEntry>& entries;
  std::size_t next_index = 0;  // the first entry not yet fired
  double pos_frames = 0.0;
  double fps = 1.0;
  double lead_frames = 0.0;
  bool osc_on = false;
  bool reports = false;
  const std::deque<Recent>& recent;
};

// Seconds until entries[next_index] is due; nothing when none is left.
std::optional<double> press_in_s(const FireInput& in);

enum class WakeKind {
  Sleep,        // sleep `sleep_s`, then the next pass
  SpinToHold,   // spin until the earliest hold ends, then the next pass
  SpinToPress,  // spin `press_in_s` (none when not positive), then fire the batch
};

struct Wake {
  WakeKind kind = WakeKind::Sleep;
  double sleep_s = 0.0;
  bool learn = true;  // the sleep teaches the oversleep measure
  double press_in_s = 0.0;
};

// How long before a deadline the pass stops sleeping and spins, for the
// worst oversleep seen lately.
double spin_margin_s(double overshoot_max_s);

// How the pass waits: `hold_in_s` until the earliest hold ends (infinite
// without holds), `spin_s` from spin_margin_s.
Wake plan_wake(const FireInput& in, double hold_in_s, double spin_s);

// One due entry and what to do with it.
struct PressStep {
  std::size_t index = 0;
  std::string identity;
  double late_s = 0.0;
  bool duplicate = false;      // fired lately: nothing goes out
  bool fire = false;           // played: OSC (when on) and note-on
  bool report = false;         // reported to Tollix's recording
  bool release_first = false;  // a held press of the same key is released before it
  bool hold = false;           // held until its end time
};

// The entries due at `in.pos_frames`, at most kBatchMax from `in.next_index`,
// each with its step, into `steps` (cleared first). Gives the index after
// the batch.
std::size_t plan_batch(const FireInput& in, std::vector<PressStep>& steps);

// The engine time in whole milliseconds (0 before the start).
std::uint64_t whole_ms(double now_s);

// The fired-press record of `e` at `now_s`.
FiredPress fired_record(const ScheduleEntry& e, double now_s, double late_s, bool rec, bool live);

}  // namespace tavrik
