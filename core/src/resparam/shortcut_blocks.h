#pragma once
// The "Shortcut" blocks of Resolume's shortcut preset files and the MIDI
// inputs of its midi.xml, read with the settings-file scanner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resparam/catalogue.h"

namespace tavrik {

// One MIDI shortcut of the active preset.
struct MidiShortcut {
  std::string device;     // "inputDeviceName"; empty when missing
  std::string path;       // the InputPath, as written; always begins with "/"
  std::string node_type;  // "paramNodeName"; empty when missing
  std::string kind;       // "note", "cc", "pc", "pb" or "other"
  std::uint32_t behaviour = 0;
  std::int32_t option_index = -1;
  std::int32_t choices = 0;
  std::uint8_t channel = 1;  // 1 to 16
  std::uint8_t number = 0;   // 0 to 127
  friend bool operator==(const MidiShortcut&, const MidiShortcut&) = default;
};

// Resolume's active MIDI shortcut preset as read.
struct ActiveMidiPreset {
  std::string app;
  std::string preset;  // the "MidiShortcutPreset" value as written
  std::string file;
  std::vector<MidiShortcut> shortcuts;
  std::vector<std::string> inputs;
  std::optional<std::string> error;
  std::uint64_t modified = 0;  // the preset file's time, whole seconds since 1970
};

// The MIDI shortcuts of a preset file, in file order; malformed ones are left out.
std::vector<MidiShortcut> midi_shortcuts_in(std::string_view text);

// Adds every usable shortcut address of a preset file to `catalogue`: a new
// address takes its kind; a known one keeps its kind and the larger choices.
void add_catalogue_entries(std::string_view text, ShortcutCatalogue& catalogue);

// Resolume's configured MIDI inputs in midi.xml: input device names, then
// control surface ports.
std::vector<std::string> midi_inputs_in(std::string_view midi_xml);

// Appends `text` trimmed, unless that is empty or already in `list`.
void push_unique(std::vector<std::string>& list, std::string_view text);

// Whether a "MidiShortcutPreset" value may name a file in the MIDI preset
// folder: not blank, and without path separators, NUL or control characters.
// Without separators the name is one plain file name, dots and all.
bool usable_preset_name(std::string_view name);

}  // namespace tavrik
