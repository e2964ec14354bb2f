/*
 * Merges a pads file into a song and settles which of its MIDI keys the song may claim.
 * imported_doc builds the document, and take_over_keys then walks its targets, changing both the
 * document and the key map.
 */
#include "commands/pads_import.h"

#include <optional>

#include "engine/midi_keys.h"

namespace tavrik::commands {
namespace {

// Whether the map holds `key` (as a note, whatever its spelling) for an identity other than `identity`.
bool held_elsewhere(const std::map<std::string, std::string>& keys, const std::string& identity, const MidiKey& key) {
  for (const auto& [id, text] : keys) {
    if (id == identity) continue;
    if (auto k = parse_midi_key(text); k && *k == key) return true;
  }
  return false;
}

void take_over(const std::string& identity, Target& t, std::map<std::string, std::string>& keys) {
  auto key = parse_midi_key(t.key);
  if (!key) return;  // the store gives it a key
  // The map grows target by target, so of two targets in the file with the same key the first
  // keeps it and the second is cleared.
  if (held_elsewhere(keys, identity, *key)) {
    t.key.clear();
    return;
  }
  keys[identity] = t.key;
}

}  // namespace

SongDoc imported_doc(const SongDoc& receiving, const SongDoc& file) {
  SongDoc doc = receiving;
  doc.pads = file.pads;
  if (file.hash == receiving.hash) {
    doc.bpm = file.bpm;
    doc.downbeatShift = file.downbeatShift;
    doc.beatsPerBar = file.beatsPerBar;
  }
  return doc;
}

void take_over_keys(const std::string& song_id, SongDoc& doc, std::map<std::string, std::string>& keys) {
  for (Pad& pad : doc.pads) {
    for (Target& t : pad.targets) take_over(target_identity(song_id, pad.id, t.id), t, keys);
    for (Swap& swap : pad.swaps) {
      // Targets of a swap are identified under pad and swap together: pad "p1" with swap "s1"
      // gives "p1/s1".
      const std::string part = pad.id + "/" + swap.id;
      for (Target& t : swap.targets) take_over(target_identity(song_id, part, t.id), t, keys);
    }
  }
}

}  // namespace tavrik::commands
