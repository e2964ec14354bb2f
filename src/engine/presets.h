#pragma once
// The built-in pad sets "layers" (16 pads) and "classic" (8 pads).
#include <cstddef>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/pad.h"

namespace tavrik {

class EngineState;

// The pads of preset `name` ("classic" exactly, else "layers") with English
// names when `lang` begins with "en", else Vietnamese ones.
std::vector<Pad> preset_pads(std::string_view name, std::string_view lang);

// One preset pad at `position` (from 0) with the preset's fixed values.
Pad build_preset_pad(bool english, std::size_t position, std::string_view vi_name, std::string_view en_name,
                     const PadRule& rule, bool enabled);

// The command `pad_preset`: the preset's pads in the settings' language, as
// an array of pad values.
json::Value pad_preset(EngineState& engine, std::string_view name);

// The preset for a new song's pads: "classic" when `TAVRIK_PADS` is exactly
// that, else "layers".
std::string_view default_preset_name();

// The pads of a new song document: the default preset in the settings'
// language. Takes the settings lock to copy the language.
std::vector<Pad> default_song_pads(EngineState& engine);

}  // namespace tavrik
