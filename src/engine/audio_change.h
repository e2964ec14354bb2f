#pragma once
// Audio files replaced under a song's path. A song is its content (the id is
// the content's hash), so a file with other bytes at the same path is another
// song: it takes over the performer's pads, and the old song, whose analysis
// no longer matches what plays, leaves the library. The file's size and
// modification time, noted whenever its content is read, tell when to read it
// again.
#include <memory>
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

// Who looks at a song's file: one that knows the file stands still (the
// watch, the start), or one that may meet it while it is still being written
// and then leaves the move to the watch.
enum class FileLook { Settled, MaybeChanging };

// Looks at the file of song `id`: when its size or time changed, reads it
// again and moves the song when its content did too (move_song_to_audio).
// The id the song goes on under (`id` itself when nothing moved), or empty
// while its file does not hold its audio (another song's, or bytes still
// being written).
std::string follow_audio_change(EngineState& engine, const std::string& id, FileLook look);

// A thread that looks at every song's file every two seconds; a changed one
// is read again once two looks found it alike.
void start_audio_watch(std::shared_ptr<EngineState> engine);

}  // namespace tavrik
