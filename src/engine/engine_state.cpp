/*
 * Implements the shared engine record and the process-wide cell that holds it. Schedule readers
 * take a counted snapshot under a brief lock, while a publisher swaps in a whole new one. Analysis
 * jobs are measured against the library and then sent to one of two queues. publish_engine must
 * fill the cell before engine or engine_ref is called, since both end the process when it is
 * empty.
 */
#include "engine/engine_state.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace tavrik {

// The schedule starts as an empty snapshot, so current_schedule does not give null before the
// first publication.
EngineState::EngineState(std::filesystem::path dir, Settings s, SteadyTime start)
    : data_dir(std::move(dir)),
      started(start),
      settings(std::move(s)),
      schedule(std::make_shared<const ScheduleSnapshot>()),
      resolume_status(json::Value(json::Object{{"ok", json::Value()}})),
      midi_status(json::Value(json::Object{})) {}

double EngineState::engine_time() const { return engine_time(std::chrono::steady_clock::now()); }

double EngineState::engine_time(SteadyTime at) const {
  return std::chrono::duration<double>(at - started).count();
}

std::shared_ptr<const ScheduleSnapshot> EngineState::current_schedule() { return schedule.copy(); }

std::shared_ptr<const ScheduleSnapshot> EngineState::current_schedule(std::uint64_t& gen) {
  return schedule.with([&](const std::shared_ptr<const ScheduleSnapshot>& s) {
    // Read under the schedule's lock, where publish_schedule also changes it, so the count matches
    // the snapshot; the lock gives the ordering, and relaxed access is enough.
    gen = schedule_gen.load(std::memory_order_relaxed);
    return s;
  });
}

void EngineState::publish_schedule(std::shared_ptr<const ScheduleSnapshot> next) {
  // The snapshot and its count change together; the old snapshot is dropped
  // outside the lock, unless a reader holds it.
  schedule.with([&](std::shared_ptr<const ScheduleSnapshot>& s) {
    std::swap(s, next);
    schedule_gen.fetch_add(1, std::memory_order_relaxed);
  });
}

void EngineState::append_fired(FiredPress press) {
  fired_log.with([&](std::deque<FiredPress>& log) {
    // Numbers continue from the newest record, which trimming never removes: with 300 records
    // ending at 300, the next gets 301 and record 1 is dropped.
    press.seq = log.empty() ? 1 : log.back().seq + 1;
    log.push_back(std::move(press));
    while (log.size() > kFiredLogMax) log.pop_front();
  });
}

bool takes_short_lane(EngineState& engine, const AnalysisJob& job) {
  const std::string* id = analysis_job_song(job);
  if (!id) return false;
  struct Audio {
    std::uint64_t held_bytes = 0;
    std::string path;
  };
  // Only the size or the path is copied out under the library's lock, so the file is looked at
  // after the lock is released.
  const std::optional<Audio> audio = engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<Audio> {
    auto it = lib.find(*id);
    if (it == lib.end()) return std::nullopt;
    if (it->second.audio) return Audio{it->second.audio->size(), ""};
    return Audio{0, it->second.doc.path};
  });
  if (!audio) return true;  // nothing to do: at once
  // An empty path means the size in memory decides; a song with neither audio nor path counts as 0
  // bytes and goes short. The limit itself, 33,554,432 bytes, still fits.
  if (audio->path.empty()) return audio->held_bytes <= kShortSongMostBytes;
  struct stat st {};
  // A file that cannot be read ends its job at once.
  return ::stat(audio->path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= kShortSongMostBytes;
}

bool EngineState::send_analysis_job(AnalysisJob job) {
  // This lock is released again before takes_short_lane takes the library's, so the two are never
  // held together.
  const bool short_lane = analysis_short_tx.with([](const auto& tx) { return tx.has_value(); });
  // A copy goes to the short lane, so that the main one can take the job when
  // that lane's worker has ended.
  if (short_lane && takes_short_lane(*this, job) &&
      analysis_short_tx.with([&](std::optional<Sender<AnalysisJob>>& tx) { return tx && tx->send(job); }))
    return true;
  // Reached when there is no short lane, the job does not belong there, or its send failed; the
  // job is still whole, so it can be moved.
  return analysis_tx.with([&](std::optional<Sender<AnalysisJob>>& tx) { return tx && tx->send(std::move(job)); });
}

AppHandle* EngineState::app_handle() const {
  const std::shared_ptr<AppHandle>* h = app.get();
  return h ? h->get() : nullptr;
}

namespace {
OnceCell<std::shared_ptr<EngineState>>& engine_cell() {
  static OnceCell<std::shared_ptr<EngineState>> cell;
  return cell;
}
}  // namespace

bool publish_engine(std::shared_ptr<EngineState> e) { return engine_cell().set(std::move(e)); }

std::shared_ptr<EngineState> published_engine() {
  const std::shared_ptr<EngineState>* e = engine_cell().get();
  return e ? *e : nullptr;
}

std::shared_ptr<EngineState> engine_ref() {
  std::shared_ptr<EngineState> e = published_engine();
  if (!e) {
    std::fputs("engine\n", stderr);
    std::abort();
  }
  return e;
}

// The counted reference taken here ends with the call; the object lives on because the cell keeps
// its own.
EngineState& engine() { return *engine_ref(); }

}  // namespace tavrik
