// Merging a song's separated stems into its analysis.
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "analysis/analysis.h"
#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/song_library.h"
#include "engine/stems_access.h"
#include "host/file_write.h"
#include "model/song_doc.h"

namespace tavrik {

namespace {
std::atomic<const StemsAccess*> g_stems{nullptr};
}  // namespace

// Release here pairs with acquire in stems_access: a thread that sees the pointer also sees the
// table filled in before it was installed.
void install_stems_access(const StemsAccess* access) { g_stems.store(access, std::memory_order_release); }
const StemsAccess* stems_access() { return g_stems.load(std::memory_order_acquire); }

std::filesystem::path stems_file_path(const std::filesystem::path& data_dir, std::string_view song_id) {
  return data_dir / "stems" / (std::string(song_id) + ".stm");
}

// Reads the stems and makes the new analysis outside the library's lock, since both may take long.
// It remembers which analysis it began from and swaps the result in only if that one is still in
// place.
void merge_stems_into_analysis(EngineState& engine, const std::string& id) {
  const StemsAccess* stems = stems_access();
  if (!stems || !stems->read_stem_samples || !stems->reanalyze_with_stems || !is_song_id(id)) return;

  std::shared_ptr<const Analysis> before = engine.library.with(
      [&](std::map<std::string, SongEntry>& lib) -> std::shared_ptr<const Analysis> {
        auto it = lib.find(id);
        return it == lib.end() ? nullptr : it->second.analysis;
      });
  // `vocals` marks an analysis that already has its stems, so a repeated merge does nothing.
  if (!before || before->vocals) return;

  std::error_code ec;
  const std::filesystem::path file = stems_file_path(engine.data_dir, id);
  if (!std::filesystem::exists(file, ec) || std::filesystem::is_directory(file, ec)) return;

  std::optional<StemSamples> vocals = stems->read_stem_samples(engine.data_dir, id, "vocals");
  // Vocals are required; a missing bass stem only means an empty one is passed on.
  if (!vocals) return;
  std::optional<StemSamples> bass = stems->read_stem_samples(engine.data_dir, id, "bass");
  static const std::vector<float> kNone;
  auto merged = std::make_shared<const Analysis>(
      stems->reanalyze_with_stems(*before, vocals->samples, bass ? bass->samples : kNone, vocals->sample_rate));

  write_analysis_file(analysis_file_path(engine.data_dir, id), *merged, atomic_file_writer());

  bool replaced = engine.library.with([&](std::map<std::string, SongEntry>& lib) {
    auto it = lib.find(id);
    // Compares pointers, not contents: the song may have been removed or analysed again meanwhile,
    // and a result made from the older analysis must not replace the newer.
    if (it == lib.end() || it->second.analysis != before) return false;
    it->second.analysis = merged;
    return true;
  });
  if (!replaced) return;
  // The pad events come from the analysis, so they are made again before the pads are pushed and
  // the page is told.
  recompute_pad_events(engine, id);
  push_pads_to_tc(engine);
  if (AppHandle* app = engine.app_handle()) app->emit("analysis", json::Value(json::Object{{"hash", id}}));
}

}  // namespace tavrik
