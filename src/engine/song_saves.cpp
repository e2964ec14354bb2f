#include "engine/song_saves.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/engine_state.h"
#include "engine/song_library.h"
#include "engine/song_moves.h"
#include "host/threads.h"
#include "model/file_io.h"

namespace tavrik {
namespace {

// The first pause before a refused song file is tried again, and the longest:
// the pause doubles between them. A disk that gets room again is written
// within the longest.
constexpr int kSaveRetryFirstMs = 1000;
constexpr int kSaveRetryMostMs = 30000;

// The pause before try number `failures` + 1.
int save_retry_delay_ms(int failures) {
  const int doublings = std::clamp(failures, 0, 16);
  return static_cast<int>(std::min<long long>(kSaveRetryMostMs, static_cast<long long>(kSaveRetryFirstMs) << doublings));
}

// One write of a song's document at a time, from its copy to its mark: of two
// writers of one song (an edit and a retry) the older copy never lands last.
// Inside the moves hold, outside the library's lock.
std::mutex& song_file_mutex() {
  static auto* m = new std::mutex();  // retries may run while statics end
  return *m;
}

// The songs whose file refused their document, and the thread that tries them again.
class SaveRetries {
 public:
  void refused(const std::shared_ptr<EngineState>& engine, const std::string& id) {
    std::lock_guard lock(retries_mutex_);
    if (ids_.empty()) failures_ = 0;
    engine_ = engine;
    ids_.insert(id);
    if (!started_) started_ = host::start_long_lived("tavrik-saves", [this] { run(); });
    wake_.notify_one();
  }

  // Song `id` needs no more tries; `written`: its file took a document, so
  // the others may find room now too.
  void settled(const std::string& id, bool written) {
    std::lock_guard lock(retries_mutex_);
    ids_.erase(id);
    if (written && !ids_.empty()) {
      now_ = true;
      wake_.notify_one();
    }
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock lock(retries_mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !ids_.empty(); });
      const std::chrono::milliseconds pause(save_retry_delay_ms(failures_));
      wake_.wait_for(lock, pause, [this] { return now_ || ids_.empty(); });
      now_ = false;
      const std::vector<std::string> ids(ids_.begin(), ids_.end());
      const std::shared_ptr<EngineState> engine = engine_.lock();
      if (!engine) ids_.clear();
      if (ids.empty() || !engine) continue;
      lock.unlock();
      bool refused = false;
      for (const std::string& id : ids) {
        std::unique_lock<std::mutex> hold = hold_song_moves();
        refused |= persist_song_doc(*engine, id).has_value();
      }
      lock.lock();
      failures_ = refused ? failures_ + 1 : 0;
    }
  }

  std::mutex retries_mutex_;
  std::condition_variable wake_;
  std::weak_ptr<EngineState> engine_;
  std::set<std::string> ids_;
  int failures_ = 0;  // rounds in a row in which a write was refused
  bool now_ = false;  // a song file took its document: try the rest now
  bool started_ = false;
};

SaveRetries& save_retries() {
  static auto* r = new SaveRetries();  // its thread outlives every static
  return *r;
}

// Puts the outcome of a write on the song's entry; the page hears of a change.
void note_outcome(EngineState& engine, const std::string& id, const std::optional<std::string>& error) {
  const std::string now = error.value_or("");
  std::string before;
  const bool found = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(id);
    if (it == lib.end()) return false;
    before = std::exchange(it->second.save_error, now);
    return true;
  });
  if (!found || before == now) return;
  engine.mark_changed();
  if (before.empty())
    tavrik_log("song " + id + " is not saved (" + now + "): it is kept in memory and its file is tried again");
  else if (now.empty())
    tavrik_log("song " + id + " is saved again");
}

}  // namespace

std::optional<std::string> persist_song_doc(EngineState& engine, const std::string& id) {
  std::lock_guard hold(song_file_mutex());
  std::optional<SongDoc> doc = library_doc(engine, id);
  if (!doc) {
    save_retries().settled(id, false);
    return std::nullopt;
  }
  std::optional<std::string> error = write_song_doc(engine.data_dir, *doc);
  note_outcome(engine, id, error);
  const std::shared_ptr<EngineState> published = published_engine();
  if (!error)
    save_retries().settled(id, true);
  else if (published.get() == &engine)
    save_retries().refused(published, id);
  return error;
}

}  // namespace tavrik
