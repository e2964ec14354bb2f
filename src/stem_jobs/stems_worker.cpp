#include "stem_jobs/stems_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/stem_hits.h"
#include "decode/decode.h"
#include "dsp/scratch_file.h"
#include "engine/engine_state.h"
#include "engine/free_memory.h"
#include "engine/queue_worker.h"
#include "engine/slots.h"
#include "engine/song_library.h"
#include "engine/stem_model_slot.h"
#include "engine/stems_access.h"
#include "host/threads.h"
#include "model/song_doc.h"
#include "stem_jobs/stems_out.h"
#include "stem_jobs/stems_status.h"
#include "stem_jobs/stems_store.h"
#include "stems/segments.h"
#include "stems/start_hook.h"
#include "stems/stem_model.h"
#include "text/failure.h"

namespace tavrik {
namespace {

constexpr std::string_view kStemNames[] = {"kick", "snare", "hat", "bass", "vocals", "other"};

struct SongSource {
  std::string name, path, mime;
  std::shared_ptr<const std::vector<std::uint8_t>> audio;
};

std::optional<SongSource> find_song(EngineState& engine, const std::string& id) {
  return engine.library.with([&](auto& lib) -> std::optional<SongSource> {
    auto it = lib.find(id);
    if (it == lib.end()) return std::nullopt;
    return SongSource{it->second.doc.name, it->second.doc.path, it->second.mime, it->second.audio};
  });
}

unsigned worker_count() {
  return stems::separation_worker_count(std::thread::hardware_concurrency(), stems::total_memory_gib());
}

// Nothing when the stems file was written, else the song's stems error. The
// decoded track, the drums and the drum split's magnitudes go to scratch
// files beside the stems as they are made, and the stems to their file, so a
// long song is never held whole: its decode writes a block at a time.
std::optional<std::string> separate_and_store(const std::shared_ptr<EngineState>& engine, const std::string& id) {
  set_stems_status(*engine, id, JobState::Working, 0.01f, "");
  const std::optional<SongSource> src = find_song(*engine, id);
  if (!src) return "no such song";
  const std::filesystem::path folder = engine->data_dir / "stems";
  auto audio = decode::decode_song_stereo_spilled(src->audio.get(), src->path, src->name, src->mime, folder);
  if (!audio) return audio.error();
  const auto t0 = std::chrono::steady_clock::now();
  auto model = obtain_stem_model();
  if (!model) return model.error();
  const unsigned workers = worker_count();
  StemsProgress sink(engine, id);
  const stems::Progress progress = [&](float p) { sink.report(p); };

  const std::size_t frames = stems::stem_length(audio->frames, audio->frames, audio->sample_rate);
  StemsFileOut file;
  if (std::optional<std::string> err = file.open(engine->data_dir, id, stems::kStemRate, kStemNames, frames))
    return err;
  const double length_s = audio->sample_rate ? static_cast<double>(audio->frames) / audio->sample_rate : 0.0;
  const stems::ModelChannels track(*audio->left, audio->frames, *audio->right, audio->frames, audio->sample_rate);

  auto drums = dsp::scratch_store(folder);
  if (!drums) return drums.error();
  std::optional<std::string> err;
  {
    // Many workers take and free a window's buffers in turn: in their arenas,
    // what they freed stayed resident beside what they used.
    const MappedBlocks mapped;
    err = stems::separate_sources(stems::model_run_of(**model), track, workers, progress,
                                  stems_cancel(), **drums, file);
  }
  if (err) {
    if (!stems_cancel().load()) drop_stem_model();
    return err;
  }
  auto magnitudes = dsp::scratch_store(folder);
  if (!magnitudes) return magnitudes.error();
  if ((err = stems::split_drum_stem(**drums, frames, workers, progress, **magnitudes, file))) return err;
  if ((err = file.finish())) return err;

  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "[Tavrik] stems of %s: %.1f s of audio in %.1f s (%u threads)\n", id.c_str(), length_s,
               took_s, workers);
  std::fflush(stderr);
  trim_stems_folder(engine->data_dir / "stems", id);
  return std::nullopt;
}

// Nothing when the song's stems file is there (split now if it was not), else
// the song's stems error.
std::optional<std::string> ensure_stems(const std::shared_ptr<EngineState>& engine, const std::string& id) {
  // Anything but a song id can have no song and must not become a path.
  if (!is_song_id(id)) return "no such song";
  if (stems_file_exists(*engine, id)) return std::nullopt;
  return separate_and_store(engine, id);
}

// A separation's threads run below normal, and their arenas are given back by
// the trim that follows the split.
void worker_start_hook() {
  host::lower_thread_priority();
  mark_arena_for_trim();
}

}  // namespace

void run_stems_job(const std::shared_ptr<EngineState>& engine, const std::string& id) {
  stems_cancel().store(false);
  try {
    if (std::optional<std::string> failure = ensure_stems(engine, id)) {
      set_stems_status(*engine, id, JobState::Error, 0.0f, *failure);
      return;
    }
    set_stems_status(*engine, id, JobState::Ready, 1.0f, "");
    queue_analysis_job(*engine, MergeStems{id});
  } catch (const std::bad_alloc&) {
    set_stems_status(*engine, id, JobState::Error, 0.0f, std::string(kOutOfMemory));
  } catch (...) {
    set_stems_status(*engine, id, JobState::Error, 0.0f, "internal error");
  }
}

bool start_stems_worker(std::shared_ptr<EngineState> engine) {
  remove_stale_stems_temporaries(engine->data_dir);
  return start_queue_worker(
      "tavrik-stems", stems_tx_slot(),
      [engine](const std::string& id) {
        run_stems_job(engine, id);
        // The model's weights are the most a split leaves behind; the next job
        // loads them again, at a small share of a split's time.
        drop_stem_model();
      },
      [] { stems::register_worker_start_hook(worker_start_hook); });
}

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
    if (ec) break;
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".stm") continue;  // ".stm" alone is a name without extension
    std::error_code e1, e2;
    const std::uint64_t size = it->file_size(e1);
    const auto written = it->last_write_time(e2);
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
    if (std::filesystem::remove(e.path, rm)) total -= e.size;
  }
}

namespace {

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
  static const StemsAccess access{stem_samples_or_nothing, reanalyze};
  install_stems_access(&access);
}

}  // namespace tavrik
