#pragma once
// The section, hit and event kinds of an analysis, and their names in JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tavrik {

enum class SectionKind : std::uint8_t { Intro, Verse, Build, Drop, Break, Outro };
enum class HitKind : std::uint8_t { Kick, Snare, Hat, Onset, Clap, Bass, Vocal };
enum class EventKind : std::uint8_t { Build, Cut, Fill };

std::string_view section_kind_str(SectionKind k);
std::string_view hit_kind_str(HitKind k);
std::string_view event_kind_str(EventKind k);

// Writes the kind's name as a JSON string into text being built.
void section_kind_name(std::string& out, SectionKind k);
json::Value section_kind_to_value(SectionKind k);

json::Result<SectionKind> read_section_kind_json(std::string_view text);
json::Result<SectionKind> read_section_kind_value(const json::Value& v);
json::Result<SectionKind> read_section_kind_arg(const json::Value& v);
json::Result<HitKind> read_hit_kind_json(std::string_view text);
json::Result<EventKind> read_event_kind_json(std::string_view text);

}  // namespace tavrik
