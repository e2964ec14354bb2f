#pragma once
// How the pads of another document go into a song of the library: from a pads
// file, or from the song whose audio file was replaced.
#include "model/song_doc.h"

namespace tavrik {

// The receiving song's document with the pads of the file; tempo, downbeat
// shift and beats per bar come along only when the file was made from the
// same song.
SongDoc imported_doc(const SongDoc& receiving, const SongDoc& file);

}  // namespace tavrik
