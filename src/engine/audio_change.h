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
// time it had before that content was read.
struct AudioIdentity {
  std::string id;
  std::string sig;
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

// Song `old_id`, whose file at `path` now holds `now`, becomes song `now.id`:
// a song known by that content keeps its own pads, any other takes those of
// `old_id`, with their MIDI keys. Said on standard error and to the page
// (a "song-status" for `old_id` with "replacedBy"). The error text when the
// new song could not be stored; the old one then stays.
std::optional<std::string> move_song_to_audio(EngineState& engine, const std::string& old_id,
                                              const AudioIdentity& now, const std::string& path);

// Looks at the file of song `id`: when its size or time changed, reads it
// again and moves the song when its content did too. The id the song goes
// on under (`id` itself when nothing moved).
std::string follow_audio_change(EngineState& engine, const std::string& id);

// A thread that looks at every song's file every two seconds; a changed one
// is read again once two looks found it alike.
void start_audio_watch(std::shared_ptr<EngineState> engine);

}  // namespace tavrik
