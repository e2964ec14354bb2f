#pragma once
// Songs that follow their audio: to a replaced file's new content, to the
// path their bytes were moved or renamed to, or to a wait while their file
// holds another listed song's audio. A move is written so that the program
// can be killed at any step of it and start again with the song once, with
// its pads and its MIDI keys. A move reads the files it needs before it takes
// the moves hold, and under it trusts a reading only while the file's size and
// time are the same: an edit never waits for a long file to be read.
#include <mutex>
#include <optional>
#include <string>

#include "engine/audio_change.h"
#include "json/value.h"

namespace tavrik {

class EngineState;
struct SongDoc;

// Edits of a song (saves, imported pads, removal) and moves take turns under
// this hold: an edit lands before a move copies the song, and is carried, or
// after it, and then finds where the song went. Outermost of the engine's locks.
std::unique_lock<std::mutex> hold_song_moves();

// The refusal of an edit of song `id` once it moved to its file's new content
// with its pads: it names the song that holds them now ("replacedBy"), so
// that the page sends the edit there. Nothing when `id` did not move so.
// The caller holds hold_song_moves.
std::optional<json::Value> refuse_edit_of_moved_song(EngineState& engine, const std::string& id);

// Song `old_id`, whose file at `path` now holds `now`:
// - content no song knows becomes song `now.id` with the pads and MIDI keys of `old_id`;
// - a listed song's content leaves `old_id` listed, waiting for its own audio,
//   and that song comes to `path` when its own file lost it; a song that waits
//   goes to its audio at a path that a move left (a swap or a rotation of
//   files moves them all, also over a start after a kill between their writes);
// - a removed song's content is that song again, with its own pads.
// Said on standard error and to the page ("song-status"). The error text when
// the new song could not be stored; the old one then stays. Takes hold_song_moves.
std::optional<std::string> move_song_to_audio(EngineState& engine, const std::string& old_id,
                                              const AudioIdentity& now, const std::string& path);

// Song `id`, whose content the file at `path` holds (`sig`): when its own
// file no longer holds it (gone, or other bytes), the song moves to `path`,
// stored, and a song that waits may find its audio where it was. The error
// text when it could not be stored. Takes hold_song_moves.
std::optional<std::string> follow_song_to_path(EngineState& engine, const std::string& id, const std::string& path,
                                               const std::string& sig);

// Song `id`, whose file at `path` holds its own audio again (`sig`): it
// stops waiting, and is analysed when it has no analysis.
void settle_song_audio(EngineState& engine, const std::string& id, const std::string& path, const std::string& sig);

// Once the start brought every stored song in: the paths that moves left
// are forgotten when no song waits for its audio. Takes hold_song_moves.
void forget_left_paths(EngineState& engine);

// At start, before `doc` is registered: whether it is the old half of a move
// that the end of the program cut short (the new song's document, with the
// same path, pads and keys, is written). Its files are then taken away, as
// the move would have done, and it is not registered.
bool finish_cut_move(EngineState& engine, const SongDoc& doc);

}  // namespace tavrik
