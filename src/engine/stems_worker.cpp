/*
 * Separates songs into stems, one job at a time, on a low-priority thread that takes song ids from
 * a channel. A job decodes the song, runs the model, stores the stems file and queues the merge
 * into the song's analysis; when the stems file already exists, only the merge is queued. Failures
 * are thrown up to run_stems_job, which turns them into the song's status text, so a failed job
 * does not end the loop. The same code keeps the stems folder within a size limit and installs the
 * functions through which the library reads stems.
 */
#include "engine/stems_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/stem_hits.h"
#include "decode/decode.h"
#include "engine/engine_state.h"
#include "engine/free_memory.h"
#include "engine/slots.h"
#include "engine/song_library.h"
#include "engine/stem_model_slot.h"
#include "engine/stems_access.h"
#include "engine/stems_status.h"
#include "engine/stems_store.h"
#include "host/threads.h"
#include "model/song_doc.h"
#include "stems/segments.h"
#include "stems/start_hook.h"
#include "stems/stem_model.h"
#include "text/failure.h"

namespace tavrik {
namespace {

// Names go to the separated stems by position, so the order must match the model's output. The
// merge later asks for "vocals" and "bass" by these names.
constexpr const char* kStemNames[] = {"kick", "snare", "hat", "bass", "vocals", "other"};

// A job's failure: its text becomes the song's stems error.
struct JobFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What decoding needs, copied out so that the library's lock is not held during it. The audio
// bytes are shared, not copied.
struct SongSource {
  std::string name, path, mime;
  std::shared_ptr<const std::vector<std::uint8_t>> audio;
};

SongSource find_song(EngineState& engine, const std::string& id) {
  std::optional<SongSource> src = engine.library.with([&](auto& lib) -> std::optional<SongSource> {
    auto it = lib.find(id);
    if (it == lib.end()) return std::nullopt;
    return SongSource{it->second.doc.name, it->second.doc.path, it->second.mime, it->second.audio};
  });
  if (!src) throw JobFailure("no such song");
  return *src;
}

// hardware_concurrency may return 0 when the number of cores is unknown, and that 0 is passed on
// as it is.
unsigned worker_count() {
  return stems::separation_worker_count(std::thread::hardware_concurrency(), stems::total_memory_gib());
}

void separate_and_store(const std::shared_ptr<EngineState>& engine, const std::string& id) {
  set_stems_status(*engine, id, "working", 0.01f, "");
  const SongSource src = find_song(*engine, id);
  auto audio = decode::decode_song_stereo(src.audio.get(), src.path, src.name, src.mime);
  if (!audio) throw JobFailure(audio.error());
  // Starts after decoding, so the logged time covers loading the model, separating and storing.
  const auto t0 = std::chrono::steady_clock::now();
  auto model = obtain_stem_model();
  if (!model) throw JobFailure(model.error());
  const unsigned workers = worker_count();
  StemsProgress sink(engine, id);
  auto stems = stems::separate_stems(
      **model, audio->left, audio->right, audio->sample_rate, workers, [&](float p) { sink.report(p); },
      stems_cancel());
  if (!stems) {
    // A cancelled run says nothing against the model, so only a real failure empties the slot.
    if (!stems_cancel().load()) drop_stem_model();
    throw JobFailure(stems.error());
  }

  std::vector<stems::StemTrack> tracks;
  for (std::size_t i = 0; i < std::size(kStemNames) && i < stems->size(); ++i)
    tracks.push_back({kStemNames[i], (*stems)[i]});
  const std::string image = stems::write_stems_file(stems::kStemRate, tracks);
  stems->clear();
  if (std::optional<std::string> err = store_stems_file(engine->data_dir, id, image)) throw JobFailure(*err);

  // A rate of 0 would divide by zero and is logged as 0 s. 13,230,000 samples at 44,100 per second
  // are 300 s.
  const double length_s =
      audio->sample_rate ? static_cast<double>(audio->left.size()) / audio->sample_rate : 0.0;
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "[Tavrik] stems of %s: %.1f s of audio in %.1f s (%u threads)\n", id.c_str(), length_s,
               took_s, workers);
  std::fflush(stderr);
  // Trims after the new file is in place, so its size counts, and names the song so that its own
  // file is spared.
  trim_stems_folder(engine->data_dir / "stems", id);
}

void lower_priority_hook() { host::lower_thread_priority(); }

}  // namespace

void run_stems_job(const std::shared_ptr<EngineState>& engine, const std::string& id) {
  // The flag is shared by all jobs, so a cancel meant for an earlier one must be cleared or it
  // would stop this one too.
  stems_cancel().store(false);
  try {
    // Anything but a song id can have no song and must not become a path.
    if (!is_song_id(id)) throw JobFailure("no such song");
    if (!stems_file_exists(*engine, id)) separate_and_store(engine, id);
    // "ready" means that the stems file exists; the merge is only queued after it and may finish
    // later.
    set_stems_status(*engine, id, "ready", 1.0f, "");
    queue_analysis_job(*engine, MergeStems{id});
  } catch (const JobFailure& e) {
    set_stems_status(*engine, id, "error", 0.0f, e.what());
  } catch (const std::bad_alloc&) {
    set_stems_status(*engine, id, "error", 0.0f, std::string(kOutOfMemory));
  } catch (...) {
    // Nothing may leave this function: an exception that escaped the thread would end the program.
    set_stems_status(*engine, id, "error", 0.0f, "internal error");
  }
}

// Never returns. The hook is registered before the first job, so that the separation's own threads
// start at low priority as well.
void stems_worker_loop(Receiver<std::string> ids, std::shared_ptr<EngineState> engine) {
  stems::register_worker_start_hook(lower_priority_hook);
  host::lower_thread_priority();
  for (;;) {
    run_stems_job(engine, ids.recv());
    // The model's weights are the most a split leaves behind; the next job
    // loads them again, at a small share of a split's time.
    drop_stem_model();
    // Comes after the drop, so that the memory of the weights is among what can be returned.
    return_free_memory();
  }
}

// Leftover temporaries go first, before the thread exists, so no file that a job is writing can be
// among them. The sender is in its slot before the thread starts, and an id sent early waits in
// the channel.
bool start_stems_worker(std::shared_ptr<EngineState> engine) {
  remove_stale_stems_temporaries(engine->data_dir);
  auto [tx, rx] = make_channel<std::string>();
  // Behind a shared pointer the receiver can be captured by a lambda that stays copyable; the
  // thread then moves it out once.
  auto shared_rx = std::make_shared<Receiver<std::string>>(std::move(rx));
  stems_tx_slot().with([&](std::optional<Sender<std::string>>& slot) { slot = std::move(tx); });
  const bool ok = host::start_long_lived(
      "tavrik-stems", [shared_rx, engine] { stems_worker_loop(std::move(*shared_rx), engine); });
  // Without a thread nobody would take the ids, so the sender is withdrawn.
  if (!ok) stems_tx_slot().with([](std::optional<Sender<std::string>>& slot) { slot.reset(); });
  return ok;
}

// Removes the oldest stems files until the total is within `limit_bytes`. With a limit of 10 and
// sizes 4, 5 and 3 from old to new, the total of 12 falls to 8 after the first removal and the
// rest stay. The file of `keep_id` is counted but never removed, so the total may end above the
// limit.
void trim_stems_folder(const std::filesystem::path& folder, std::string_view keep_id, std::uint64_t limit_bytes) {
  struct Entry {
    std::filesystem::path path;
    std::uint64_t size;
    std::filesystem::file_time_type written;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    // A listing that breaks off still trims the files found so far.
    if (ec) break;
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".stm") continue;  // ".stm" alone is a name without extension
    std::error_code e1, e2;
    const std::uint64_t size = it->file_size(e1);
    const auto written = it->last_write_time(e2);
    // A file whose size or time cannot be read is neither counted nor removed.
    if (e1 || e2) continue;
    entries.push_back({p, size, written});
  }
  std::uint64_t total = 0;
  for (const Entry& e : entries) total += e.size;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.written < b.written; });
  for (const Entry& e : entries) {
    if (total <= limit_bytes) break;
    if (e.path.stem() == keep_id) continue;
    std::error_code rm;
    // Only a file that is really gone lowers the total; when a removal fails, the next oldest goes
    // instead.
    if (std::filesystem::remove(e.path, rm)) total -= e.size;
  }
}

namespace {

// Drops the reader's error text, because StemsAccess knows only samples or nothing.
std::optional<StemSamples> stem_samples_or_nothing(const std::filesystem::path& data_dir, std::string_view id,
                                                   std::string_view name) {
  auto s = read_stem_samples(data_dir, id, name);
  if (!s) return std::nullopt;
  return std::move(*s);
}

Analysis reanalyze(const Analysis& a, const std::vector<float>& vocals, const std::vector<float>& bass,
                   std::uint32_t rate) {
  return reanalyze_with_stems(a, vocals, bass, rate);
}

}  // namespace

void install_stems_services() {
  // Static because install_stems_access keeps the pointer until the process ends.
  static const StemsAccess access{stem_samples_or_nothing, reanalyze};
  install_stems_access(&access);
}

}  // namespace tavrik
