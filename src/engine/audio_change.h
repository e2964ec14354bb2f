#pragma once
// What a song's audio file holds. A song is its content (the id is the
// content's hash), so a file with other bytes at the same path is another
// song (song_moves.h says where the song goes then). The file's size and
// modification time, noted whenever its content is read, tell when to read it
// again (audio_watch.h).
#include <optional>
#include <string>

#include "text/result.h"

namespace tavrik {

class EngineState;

// What an audio file holds: the song id of its content, and the size and
// time it had before that content was read. A file that changed while it was
// read, or a moment before, may still be being written: `settled` is false.
struct AudioIdentity {
  std::string id;
  std::string sig;
  bool settled = true;
};

// "<bytes>:<modification time in ns>" of the file at `path`; empty when there
// is no file to stat.
std::string audio_signature(const std::string& path);

// Reads the file at `path` in pieces, never whole; its identity or the error text.
Result<AudioIdentity> identify_audio(const std::string& path);

// Stores `sig` as what song `id` last saw of its file at `path`, when it
// differs and the song's file is that one.
void note_audio_signature(EngineState& engine, const std::string& id, const std::string& path, const std::string& sig);

// The song already registered for the audio file `path` under an id other
// than `id`, if any.
std::optional<std::string> song_at_path(EngineState& engine, const std::string& path, const std::string& id);

}  // namespace tavrik
