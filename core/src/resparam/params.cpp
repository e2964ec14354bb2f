/*
 * Holds the helpers around the parameter index: they map Resolume's type names to kinds, read a
 * clip's trigger style, insert entries and list what lies below a node. Insertion stamps each
 * entry with the index's current weak flag, and the listing later skips entries that carry it.
 */
#include "resparam/params.h"

#include <algorithm>
#include <array>

#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The order matters, as the position is the numeric style value used when a document gives no
// option names.
constexpr std::array<std::string_view, 3> kDefaultStyles{"normal", "toggle", "piano"};

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> as_i64(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::NegInt) return v->as_negint();
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->as_uint());
  return std::nullopt;
}

// The style text of a trigger-style object; empty for none.
std::string style_text(const json::Value& s) {
  std::vector<std::string> options;
  if (const json::Value* o = s.get("options"); o && o->is_array())
    for (const json::Value& e : o->as_array()) options.push_back(e.is_string() ? ascii_lower(e.as_string()) : "");
  const std::optional<std::int64_t> index = as_i64(s.get("index"));
  const json::Value* value = s.get("value");
  const auto n = static_cast<std::int64_t>(options.size());
  if (value && value->is_string()) return ascii_lower(value->as_string());
  if (index && *index >= 0 && *index < n) return options[static_cast<std::size_t>(*index)];
  if (value && value->is_number()) {
    const std::optional<std::int64_t> iv = as_i64(value);
    // A negative, fractional or oversized number counts as 0, the first style.
    const std::int64_t v = iv && *iv >= 0 ? *iv : 0;
    if (options.empty()) return v <= 2 ? std::string(kDefaultStyles[static_cast<std::size_t>(v)]) : "";
    return v < n ? options[static_cast<std::size_t>(v)] : "";
  }
  if (index && *index >= 0 && *index <= 2) return std::string(kDefaultStyles[static_cast<std::size_t>(*index)]);
  return "";
}

}  // namespace

ParamKind param_kind(std::string_view type_name) {
  const std::string_view t = trim_unicode(type_name);
  if (t == "ParamEvent") return ParamKind::Event;
  if (t == "ParamRange") return ParamKind::Range;
  // Must stand before the general "RangedParam" test, which would also match "RangedParam[bool]"
  // and make a switch a range.
  if (t.starts_with("RangedParam[bool]") || t.starts_with("Param[bool]") || t == "ParamBoolean")
    return ParamKind::Bool;
  if (t.starts_with("ParamChoice")) return ParamKind::Choice;
  if (t.starts_with("RangedParam")) return ParamKind::Range;
  if (t.starts_with("ParamColor")) return ParamKind::Color;
  if (t.starts_with("ParamState")) return ParamKind::State;
  if (t.starts_with("ParamText") || t.starts_with("ParamString")) return ParamKind::Text;
  return ParamKind::Unknown;
}

TriggerStyle clip_trigger_style(const json::Value& clip) {
  if (!clip.is_object()) return {};
  const json::Value* s = clip.get("triggerstyle");
  // The second key is tried only if the first is absent. A "triggerstyle" that is present but not
  // an object gives neither flag.
  if (!s) s = clip.get("cliptriggerstyle");
  if (!s || !s->is_object()) return {};
  const std::string t = style_text(*s);
  return TriggerStyle{contains(t, "piano"), contains(t, "toggle")};
}

void index_insert(ParamIndex& index, std::string_view address, const ParamInfo& info) {
  index.entries.insert(address, info, index.weak);
}

std::vector<ParamInfo> params_under_node(const ParamMap& index, std::string_view node) {
  std::string_view trimmed = trim_unicode(node);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // The closing slash keeps "/composition/layers/1" from also taking in layer 10. The nesting
  // flags are read from this text too, so a node ending in "/clips" already counts as inside the
  // clips.
  const std::string prefix = unicode_lower(trimmed) + "/";
  const bool in_clip = contains(prefix, "/clips/");
  const bool in_effect = contains(prefix, "/effects/");
  const bool in_group = contains(prefix, "/groups/");
  const bool in_column = contains(prefix, "/columns/");
  const bool root = prefix == "/composition/";
  std::vector<ParamInfo> out;
  // Entries sharing a prefix lie next to each other in the address order, so the scan starts at
  // the first and stops at the first mismatch.
  for (std::size_t i = index.lower_bound(prefix); i < index.size(); ++i) {
    const std::string_view address = index.address_at(i);
    if (!address.starts_with(prefix)) break;
    if (index.weak_at(i)) continue;
    const std::string_view rest = address.substr(prefix.size());
    // What belongs to a deeper node is left out unless the caller asked from inside it: a layer's
    // list has no clip parameters, but the list for one of its clips does.
    if (!in_clip && (rest.starts_with("clips/") || contains(rest, "/clips/"))) continue;
    if (!in_effect && contains(rest, "effects/")) continue;
    if (root && (rest.starts_with("layers/") || rest.starts_with("groups/") || rest.starts_with("columns/") ||
                 rest.starts_with("decks/") || rest.starts_with("selected")))
      continue;
    // A group's list keeps just the connect actions of its columns.
    if (in_group && !in_column && rest.starts_with("columns/") && !address.ends_with("/connect")) continue;
    out.push_back(index.info_at(i));
  }
  return out;
}

}  // namespace tavrik
