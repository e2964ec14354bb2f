#pragma once
// How a pads file's document goes into a song of the library.
#include "model/song_doc.h"

namespace tavrik::commands {

// The receiving song's document with the pads of the file; tempo, downbeat
// shift and beats per bar come along only when the file was made from the
// same song.
SongDoc imported_doc(const SongDoc& receiving, const SongDoc& file);

}  // namespace tavrik::commands
