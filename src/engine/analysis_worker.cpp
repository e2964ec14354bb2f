#include "engine/analysis_worker.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "decode/decode.h"
#include "decode/index_store.h"
#include "dsp/parallel.h"
#include "dsp/stop.h"
#include "engine/audio_watch.h"
#include "engine/engine_state.h"
#include "engine/free_memory.h"
#include "engine/queue_worker.h"
#include "engine/services.h"
#include "engine/song_library.h"
#include "engine/song_saves.h"
#include "host/file_write.h"
#include "model/song_doc.h"
#include "model/song_id.h"
#include "net/http_client.h"
#include "text/failure.h"

namespace tavrik {

namespace {

using SteadyClock = std::chrono::steady_clock;

// From this length on, a song's decoded samples wait in a scratch file, read
// back a block at a time by the analysis: a two-hour mix would hold over a GB.
constexpr double kSpillFrom_s = 15.0 * 60.0;
// The analysis's blocks mapped on their own on many threads: from 4 MB, so
// that a long track's pieces of some MB (the filter bank's envelopes, 2 MB
// each) come from the thread's arena again and are not faulted in anew for
// each piece; two hours' peak is about 30 MB higher.
constexpr int kAnalysisMappedBlockBytes = 4 << 20;


// Thrown by the progress callback of a song that has left the library (its
// file replaced, or the song removed): its analysis stops there, and the
// next job need not wait for an end nobody would see.
struct SongLeft {};

// Emits "analyzing" at most once per 150 ms while the analysis runs, and
// stops the analysis of a song that has left the library.
class ProgressSink {
 public:
  ProgressSink(EngineState& engine, std::string id) : engine_(engine), id_(std::move(id)), last_(SteadyClock::now()) {}

  void operator()(float fraction) {
    if (left()) throw SongLeft{};
    std::lock_guard<std::mutex> g(mutex_);
    const auto now = SteadyClock::now();
    const auto elapsed = now > last_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() : 0;
    if (elapsed <= 150) return;
    last_ = now;
    emit_song_status(engine_, id_, JobState::Analyzing, std::min(0.99f, std::max(0.02f, fraction)), "");
  }

  // Whether the song is no longer in the library: its file replaced, or removed.
  bool left() const {
    return !engine_.library.with([&](const std::map<std::string, SongEntry>& lib) { return lib.contains(id_); });
  }

 private:
  EngineState& engine_;
  std::string id_;
  std::mutex mutex_;
  SteadyClock::time_point last_;
};

// Says where the work on a song that left the library was let go.
void log_song_left(const std::string& id, const char* where) {
  const std::string line = "[Tavrik] the analysis of song " + id + " stopped " + where + ": the song left the library\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void analyze_song(EngineState& engine, const AnalyzeSong& job) {
  struct Input {
    std::shared_ptr<const std::vector<std::uint8_t>> audio;
    std::string name, mime, path;
    std::optional<double> bpm;
    std::uint8_t beats_per_bar = 4;
  };
  // A file that changed since the song saw it may be another song now: never
  // analyse the new bytes under the old id. Looked at before the song's path
  // is taken, which the look may change.
  auto moved = [&] { return follow_audio_change(engine, job.id, FileLook::MaybeChanging) != job.id; };
  if (moved()) return;
  std::optional<Input> in = engine.library.with([&](std::map<std::string, SongEntry>& lib) -> std::optional<Input> {
    auto it = lib.find(job.id);
    if (it == lib.end()) return std::nullopt;
    const SongEntry& e = it->second;
    if (e.analysis && !job.force) return std::nullopt;
    return Input{e.audio, e.doc.name, e.mime, e.doc.path, e.doc.bpm, e.doc.beatsPerBar};
  });
  if (!in) return;

  emit_song_status(engine, job.id, JobState::Analyzing, 0.01f, "");

  if (!in->audio && in->path.empty()) {
    emit_song_status(engine, job.id, JobState::Error, 0.0f, "no audio");
    return;
  }
  std::shared_ptr<const Analysis> analysis;
  decode::KeptPacketIndex packets;  // what the song's parts need, gathered by its decode
  {
    // On many threads, each taking and freeing buffers of some MB in turn
    // (the pieces of a long decode, the blocks of the envelopes), what each
    // thread's arena freed would stay beside what the others use.
    std::optional<MappedBlocks> mapped;
    if (dsp::parallel_width() > 1) mapped.emplace(kAnalysisMappedBlockBytes);
    auto sink = std::make_shared<ProgressSink>(engine, job.id);
    const decode::SpillLong spill{kSpillFrom_s, engine.data_dir / "scratch"};
    // A long file's decode takes seconds to minutes: the song that left meanwhile is let go during it.
    auto decoded = decode::decode_song_mono(in->audio.get(), in->path, in->name, in->mime,
                                            std::numeric_limits<double>::infinity(), [&] { return sink->left(); },
                                            &spill, &packets);
    if (!decoded) {
      if (decoded.error() == decode::kDecodeStopped) {
        log_song_left(job.id, "while its file was decoded");
        return;
      }
      emit_song_status(engine, job.id, JobState::Error, 0.0f, decoded.error());
      return;
    }
    AnalyzeOptions options;
    options.bpm_hint = in->bpm;
    options.beats_per_bar = limit_beats_per_bar(in->beats_per_bar);
    options.stop = [&] { return sink->left(); };
    options.scratch_folder = spill.folder;
    try {
      analysis = std::make_shared<const Analysis>(analyze_track(*decoded, options, [sink](float f) { (*sink)(f); }));
    } catch (const SongLeft&) {
      log_song_left(job.id, "during its analysis");
      return;
    } catch (const dsp::Stopped&) {
      log_song_left(job.id, "during its analysis");
      return;
    }
  }

  // The cache files are written before the result is stored, and taken back
  // when the song has left the library meanwhile or the result is not kept.
  if (moved()) return;
  const std::filesystem::path cache = analysis_file_path(engine.data_dir, job.id);
  const std::filesystem::path index_file = decode::packet_index_file_path(engine.data_dir, job.id);
  const bool may_write = is_song_id(job.id);
  if (may_write) write_analysis_file(cache, *analysis, atomic_file_writer());
  if (may_write && packets.index) decode::write_packet_index_file(index_file, packets, atomic_file_writer());
  // A tempo or bar length stored while the job ran queued the job that
  // analyses with it; this result, found with the old ones, would show
  // "ready" with a tempo the document no longer asks for.
  const bool stored = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(job.id);
    if (it == lib.end()) return false;
    if (it->second.doc.bpm != in->bpm || it->second.doc.beatsPerBar != in->beats_per_bar) return false;
    it->second.doc.duration = analysis->duration;
    it->second.analysis = analysis;
    return true;
  });
  if (!stored) {
    if (may_write) {
      std::error_code ec;
      std::filesystem::remove(cache, ec);
      std::filesystem::remove(index_file, ec);
    }
    return;
  }

  persist_song_doc(engine, job.id);
  // The presses first: a page that reads the song as ready reads them too.
  recompute_pad_events(engine, job.id);
  emit_song_status(engine, job.id, JobState::Ready, 1.0f, "");
  push_pads_to_tc(engine);
  merge_stems_into_analysis(engine, job.id);
}

void emit_fetch_error(EngineState& engine, const std::string& audio, const std::string& error) {
  if (AppHandle* app = engine.app_handle())
    app->emit("song-status", json::Value(json::Object{
                                 {"audio", audio}, {"error", error}, {"state", job_state_name(JobState::Error)}}));
}

void fetch_tc_track(EngineState& engine, const TcTrack& job) {
  const bool known = engine.audio_map.with(
      [&](const std::map<std::string, std::string>& m) { return m.count(job.audio) > 0; });
  if (known) return;
  const std::uint16_t port = engine.link.with([](const LinkStatus& l) { return l.http; });
  if (port == 0) return;

  HttpOutcome got = tc_http_get(port, "/audio/" + percent_encode_segment(job.audio), kTcAudioMaxBytes,
                                BodyLimit::Refuse, kTcAudioDeadlineMs);
  if (!got.ok()) {
    emit_fetch_error(engine, job.audio, got.error);
    return;
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(got.body.begin(), got.body.end());
  got.body.clear();
  got.body.shrink_to_fit();
  const std::string id = song_id_of(*bytes);
  engine.audio_map.with([&](std::map<std::string, std::string>& m) { m[job.audio] = id; });
  load_song_and_pads(engine, id, job.name, 0.0, std::move(bytes), job.mime, "");
  rebuild_schedule(engine);
  push_pads_to_tc(engine);
}

void run_job(EngineState& engine, const AnalysisJob& job) {
  if (const auto* a = std::get_if<AnalyzeSong>(&job)) {
    analyze_song(engine, *a);
  } else if (const auto* m = std::get_if<MergeStems>(&job)) {
    merge_stems_into_analysis(engine, m->id);
  } else if (const auto* t = std::get_if<TcTrack>(&job)) {
    fetch_tc_track(engine, *t);
  }
}

// The songs whose job runs on a lane. A job about a song that the other lane
// is working on waits for it: a merge must not meet the analysis it would
// replace, nor two analyses write one cache file. The lanes differ for one
// song only when its file changed size meanwhile.
class SongsAtWork {
 public:
  void enter(const std::string& id) {
    std::unique_lock lock(songs_at_work_mutex_);
    left_.wait(lock, [&] { return !ids_.contains(id); });
    ids_.insert(id);
  }
  void leave(const std::string& id) {
    {
      std::lock_guard lock(songs_at_work_mutex_);
      ids_.erase(id);
    }
    left_.notify_all();
  }

 private:
  std::mutex songs_at_work_mutex_;
  std::condition_variable left_;
  std::set<std::string> ids_;
};

// After a job that threw: the song is told, so it never stays "analyzing",
// and the log says why. A failed allocation is the machine's state, not a
// fault of the job, and is told as such; the line is made of nothing that
// needs memory.
void report_failed_job(EngineState& engine, const AnalysisJob& job, const std::string& what) {
  if (what == kOutOfMemory) {
    std::fputs("[Tavrik] analysis job ran out of memory\n", stderr);
  } else {
    std::fprintf(stderr, "[Tavrik] analysis job panicked%s%s\n", what.empty() ? "" : ": ", what.c_str());
  }
  std::fflush(stderr);
  try {
    const std::string message = what.empty() ? "analysis job panicked" : what;
    if (const auto* a = std::get_if<AnalyzeSong>(&job))
      emit_song_status(engine, a->id, JobState::Error, 0.0f, message);
    else if (const auto* t = std::get_if<TcTrack>(&job))
      emit_fetch_error(engine, t->audio, message);
  } catch (...) {
  }
}

}  // namespace

void run_analysis_job(EngineState& engine, const AnalysisJob& job) {
  try {
    run_job(engine, job);
  } catch (const std::exception& e) {
    report_failed_job(engine, job, failure_text(e));
  } catch (...) {
    report_failed_job(engine, job, "");
  }
}

bool start_analysis_worker(std::shared_ptr<EngineState> engine) {
  auto songs = std::make_shared<SongsAtWork>();
  const auto run = [engine, songs](const AnalysisJob& job) {
    const std::string* id = analysis_job_song(job);
    if (id) songs->enter(*id);
    run_analysis_job(*engine, job);
    if (id) songs->leave(*id);
  };
  if (!start_queue_worker("tavrik-analysis", engine->analysis_tx, run)) return false;
  start_queue_worker("tavrik-short", engine->analysis_short_tx, run);
  return true;
}

}  // namespace tavrik
