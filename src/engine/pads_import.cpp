/*
 * Copies the receiving document, then replaces its pads always and its timing only when both
 * hashes match.
 */
#include "engine/pads_import.h"

namespace tavrik {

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

}  // namespace tavrik
