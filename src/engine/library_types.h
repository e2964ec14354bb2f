#pragma once
// The records of the song library and of the analysis queue. The library's
// operations and the analysis worker live with the library.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "model/page_values.h"
#include "model/song_doc.h"

namespace tavrik {

struct Analysis;  // the analysis record, shared read-only

// One song of the library. Shared analyses and press lists are never changed
// in place: a change replaces the shared object.
struct SongEntry {
  SongDoc doc;
  JobStatus status;
  std::vector<std::shared_ptr<const std::vector<PressPoint>>> presses;  // one per pad, in pad order
  std::string mime;
  std::shared_ptr<const Analysis> analysis;               // null while none is known
  std::shared_ptr<const std::vector<std::uint8_t>> audio;  // null for songs read from a file
  // The signature of the song's file while it holds another listed song's
  // audio, so that it is read again only when it changes; empty otherwise.
  std::string foreign_sig;
  // Why the song's file refused the document held here; empty once a write
  // of it succeeded (see song_saves.h).
  std::string save_error;
};

// Analyse a song; without `force` skipped when the entry already has an analysis.
struct AnalyzeSong {
  std::string id;
  bool force = false;
};
// Merge the song's separated stems into its analysis.
struct MergeStems {
  std::string id;
};
// Fetch a Tollix track's audio and register it.
struct TcTrack {
  std::string audio;
  std::string name;
  std::string mime;
};
using AnalysisJob = std::variant<AnalyzeSong, MergeStems, TcTrack>;

// The song a job is about; none for a fetch from Tollix.
inline const std::string* analysis_job_song(const AnalysisJob& job) {
  if (const auto* a = std::get_if<AnalyzeSong>(&job)) return &a->id;
  if (const auto* m = std::get_if<MergeStems>(&job)) return &m->id;
  return nullptr;
}

}  // namespace tavrik
