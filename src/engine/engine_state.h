#pragma once
// The one record that every thread and command shares. Each part that can
// change has a lock of its own; the atomics are used without a lock.
//
// Lock order, outer first, for the few paths that hold more than one:
//   rebuild_lock -> any engine lock
//   library -> composition -> midi_status
//   library -> settings
//   tc -> audio_map
//   settings_save_lock -> settings, settings_save_lock -> file_write_lock
// Every other path takes one engine lock at a time. No lock is re-entrant.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/app_handle.h"
#include "engine/channel.h"
#include "engine/library_types.h"
#include "engine/locked.h"
#include "engine/schedule_types.h"
#include "json/value.h"
#include "model/page_values.h"
#include "model/settings.h"
#include "model/tc_state.h"

namespace tavrik {

// What the link thread knows of Tollix.
struct LinkStatus {
  std::string tcVer;
  std::uint64_t sv = 0;
  std::uint64_t svLoaded = 0;
  std::uint16_t http = 0;
  bool linked = false;
};

// The followed playhead; times are engine seconds, positions frames.
struct Clock {
  std::optional<double> ms;  // Tollix's time stamp of the last sample, milliseconds
  std::string src;
  std::vector<std::pair<double, double>> history;  // (engine time, offset in frames), last 2 s
  std::optional<std::string> folder;
  double fps = 30.0;
  double updated_s = -1e9;    // when the last sample arrived
  double pos_frames = 0.0;    // the last sample's position
  double anchor_time = 0.0;   // the line runs through (anchor_time, anchor_pos)
  double anchor_pos = 0.0;
  std::uint64_t count = 0;
  std::uint64_t jumps = 0;
  double age_s = 0.0;         // how old the last sample's position was when sent
  bool running = false;
};

// The clock's position in frames at engine time `now_s`: on the anchored line
// while running, else the last reported position.
inline double clock_position(const Clock& c, double now_s) {
  return c.running ? c.anchor_pos + c.fps * (now_s - c.anchor_time) : c.pos_frames;
}

// The page's listening position: song seconds `t` at engine seconds `at`.
struct PreviewState {
  std::string hash;
  double t = 0.0;
  double at = 0.0;
  double from = 0.0;
  bool playing = false;
  bool fire = false;
  // Engine seconds at which this run of the preview started, when the page has
  // corrected its position since (else `at`): the firing thread restarts only
  // when it changes.
  std::optional<double> run_at;
  // The run takes up a Listen already under way that this program did not
  // play as it was (started again meanwhile, or a step too large to follow):
  // what is held at its start point was pressed before, so it is not pressed again.
  bool resumed = false;
  // The page's sound output stands still (a stall): the position stays at `t`
  // until the page hands over where the sound goes on.
  bool still = false;
  // The page connection that started the run (0: none, as over HTTP): the run
  // ends when that connection does.
  std::uint64_t page = 0;
};

// One record of the fired-press log.
struct FiredPress {
  std::uint64_t ms = 0;
  std::string song;
  std::string pad;
  std::string label;
  std::string color;
  double frame = 0.0;
  double tSong = 0.0;
  double lateMs = 0.0;
  bool rec = false;
  bool live = false;
  std::uint64_t seq = 0;  // set by append_fired: one more than the record before
};

inline constexpr std::size_t kFiredLogMax = 300;

class EngineState {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  EngineState(std::filesystem::path data_dir, Settings settings, SteadyTime started = std::chrono::steady_clock::now());
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  OnceCell<std::shared_ptr<AppHandle>> app;  // set by setup before publication
  const std::filesystem::path data_dir;
  const SteadyTime started;
  Locked<Settings> settings;
  Locked<std::map<std::string, SongEntry>> library;
  Locked<std::map<std::string, std::string>> audio_map;  // Tollix audio reference -> song id
  Locked<TcState> tc;
  Locked<LinkStatus> link;
  Locked<Clock> clock;
  Locked<std::shared_ptr<const ScheduleSnapshot>> schedule;
  std::atomic<std::uint64_t> schedule_gen{0};  // publications; changed under the schedule's lock
  Locked<std::optional<CompositionModel>> composition;
  Locked<json::Value> resolume_status;
  Locked<std::deque<FiredPress>> fired_log;  // oldest first, at most kFiredLogMax
  Locked<PreviewState> preview;
  Locked<std::optional<Sender<AnalysisJob>>> analysis_tx;
  Locked<std::optional<Sender<AnalysisJob>>> analysis_short_tx;  // short songs' lane
  Locked<json::Value> midi_status;
  // The last Listen ended because its page went: {"hash", "at" (wall-clock ms)}, or null.
  Locked<json::Value> listen_ended;
  std::atomic<std::uint64_t> fired_count{0};
  std::atomic<bool> resolume_watch{false};
  std::atomic<bool> state_changed{true};

  // Seconds since `started`.
  double engine_time() const;
  double engine_time(SteadyTime at) const;

  // A counted reference to the published schedule; read it without a lock.
  std::shared_ptr<const ScheduleSnapshot> current_schedule();
  // The same, with the count of publications that it belongs to.
  std::shared_ptr<const ScheduleSnapshot> current_schedule(std::uint64_t& gen);
  // Puts `next` in place of the published schedule and counts the change.
  void publish_schedule(std::shared_ptr<const ScheduleSnapshot> next);

  // Adds a fired press at the back, numbered after the last one, dropping the
  // oldest beyond kFiredLogMax.
  void append_fired(FiredPress press);

  // Sends on the short songs' queue when the job belongs there and that
  // queue runs, else on the main one; false (nothing sent) while there is
  // none or its worker has ended.
  bool send_analysis_job(AnalysisJob job);

  // Tells the UI thread that the status snapshot should be pushed again.
  void mark_changed() { state_changed.store(true, std::memory_order_relaxed); }

  // The application handle, or null before setup set it.
  AppHandle* app_handle() const;
};

// Publishes the process's engine; a second record is dropped (gives false).
bool publish_engine(std::shared_ptr<EngineState> engine);
// The published engine; ends the process with the fatal error "engine" when
// none was published.
EngineState& engine();
std::shared_ptr<EngineState> engine_ref();
// The published engine, or null.
std::shared_ptr<EngineState> published_engine();

// A song whose audio holds at most this many bytes takes the short lane of
// the analysis: about 13 minutes of MP3 at 320 kbit/s, 3 of CD-quality WAV.
// Its analysis beside a long one's adds at most that song's own peak memory.
inline constexpr std::uint64_t kShortSongMostBytes = std::uint64_t{32} << 20;

// Whether `job` belongs on the short lane: an analysis or a merge of a song
// of at most kShortSongMostBytes (or one no longer in the library). A fetch
// from Tollix stays on the main lane: its body may be gigabytes. Takes the
// library's lock.
bool takes_short_lane(EngineState& engine, const AnalysisJob& job);

}  // namespace tavrik
