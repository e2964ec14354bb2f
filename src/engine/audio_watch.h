#pragma once
// The looks at songs' audio files that notice a file replaced, touched, copied
// over, or given back: a thread that looks at every song's file every two
// seconds, and the looks of the start and of the analysis.
#include <memory>
#include <string>

namespace tavrik {

class EngineState;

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
