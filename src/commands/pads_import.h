#pragma once
// How a pads file's document goes into a song of the library.
#include <map>
#include <string>

#include "model/song_doc.h"

namespace tavrik::commands {

// The receiving song's document with the pads of the file; tempo, downbeat
// shift and beats per bar come along only when the file was made from the
// same song.
SongDoc imported_doc(const SongDoc& receiving, const SongDoc& file);

// Puts the valid key of every target of `doc` (the pads' own and the swaps')
// into the key map under its identity for song `song_id`. A key that the map
// already holds for another identity is not taken: the target's key is
// cleared, so that storing the document gives it a key of its own.
void take_over_keys(const std::string& song_id, SongDoc& doc, std::map<std::string, std::string>& keys);

}  // namespace tavrik::commands
