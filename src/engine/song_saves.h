#pragma once
// Song files that refuse their document (a full disk, a read-only folder).
// The song keeps the document in memory, and so the firing uses it; its entry
// carries the refusal's text (`SongEntry::save_error`, "saveError" in the
// state every page reads) until a write of it succeeds. The write is tried
// again by the next save, on a timer whose pause doubles from 1 s to 30 s,
// and at once after another song's file took its document (room came back).
// The retries run on a thread of their own, under the moves hold, so a retry
// never writes a document older than the one an edit stored.
#include <optional>
#include <string>

namespace tavrik {

class EngineState;

// Writes the document song `id` holds in memory to its file and notes the
// outcome on its entry: a refusal sets its mark and is tried again, a success
// clears it. The error text of a refused write; nothing when it was written or
// the song is not in the library. The timer serves the published engine only.
std::optional<std::string> persist_song_doc(EngineState& engine, const std::string& id);

}  // namespace tavrik
