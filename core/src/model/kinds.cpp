/*
 * Turns the section, hit and event kinds into their JSON names and back by handing the work to the
 * codecs of record_codecs.h. Callers include just the light header, while the templates are
 * instantiated here. Nothing is kept between calls.
 */
#include "model/kinds.h"

#include "model/record_codecs.h"

namespace tavrik {

// Gives the codec's name as a view, with no string built here; section_kind_name below is the one
// that writes JSON text.
std::string_view section_kind_str(SectionKind k) { return json::Codec<SectionKind>::name(k); }
std::string_view hit_kind_str(HitKind k) { return json::Codec<HitKind>::name(k); }
std::string_view event_kind_str(EventKind k) { return json::Codec<EventKind>::name(k); }

void section_kind_name(std::string& out, SectionKind k) { json::write_json(out, k); }
json::Value section_kind_to_value(SectionKind k) { return json::to_value(k); }

json::Result<SectionKind> read_section_kind_json(std::string_view text) { return json::read_json<SectionKind>(text); }
json::Result<SectionKind> read_section_kind_value(const json::Value& v) { return json::read_value<SectionKind>(v); }
// Takes the same path as read_section_kind_value, so a command argument and a stored value are
// accepted or refused alike.
json::Result<SectionKind> read_section_kind_arg(const json::Value& v) { return json::read_value<SectionKind>(v); }
json::Result<HitKind> read_hit_kind_json(std::string_view text) { return json::read_json<HitKind>(text); }
json::Result<EventKind> read_event_kind_json(std::string_view text) { return json::read_json<EventKind>(text); }

}  // namespace tavrik
