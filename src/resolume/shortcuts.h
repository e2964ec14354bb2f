#pragma once
// Resolume's shortcut presets: the active MIDI preset in full, and the
// catalogue of every preset's addresses, rebuilt when a preset file changes.
#include <cstdint>

#include "resparam/shortcut_blocks.h"

namespace tavrik::resolume {

// The active MIDI preset; failures go to its error field. Read again only
// when one of the files it came from (or looked for) changed, so it is cheap
// enough for every control change. Any thread.
ActiveMidiPreset read_midi_shortcuts();

// The number of entries of the current catalogue; builds and publishes a new
// one first when the set of preset files or their times changed.
std::uint64_t scan_shortcut_presets();

// Body of the start-up thread that builds the catalogue once.
void shortcut_catalogue_thread();

}  // namespace tavrik::resolume
