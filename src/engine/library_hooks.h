#pragma once
// The song library's steps of start-up: the analysis worker, the reload of
// the stored songs, and the schedule rebuild as an engine service.
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/engine_hooks.h"

namespace tavrik {
class EngineState;
}

namespace tavrik::lifecycle {

void register_library_hooks(Hooks& h);

// Registers the song of one entry of the "songs" folder when it is a document
// whose audio path names an existing file-system entry.
void reload_stored_song(EngineState& engine, const std::filesystem::path& entry);
// The same for every entry, side by side on a few threads: most of the time
// goes to reading the cached analyses.
void reload_stored_songs(EngineState& engine, const std::vector<std::filesystem::path>& entries);
// Registers the last opened song at once and the others on a thread of their
// own, so that commands are answered meanwhile; reload_gate() tells which
// songs are in.
void start_stored_songs_reload(const std::shared_ptr<EngineState>& engine,
                               std::vector<std::filesystem::path> entries);

}  // namespace tavrik::lifecycle
