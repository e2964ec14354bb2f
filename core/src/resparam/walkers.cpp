/*
 * Walks the composition's JSON and files each parameter it finds under its OSC address.
 * walk_params descends through nested objects and hands an "effects" array to walk_effects, which
 * names the effects and files their parameters under two spellings. register_param turns a JSON
 * object into a ParamInfo and inserts it. The index's weak flag travels along as shared state:
 * WeakScope sets it while the less preferred spelling is filed, so that one cannot displace a
 * strong entry. The small readers at the end accept both plain values and parameter objects.
 */
#include "resparam/walkers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <vector>

#include "json/write.h"
#include "resparam/lookup.h"
#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

// walk_params still reads an object at depth 12 and returns at 13, while walk_effect_params reads
// depths 0 to 6.
constexpr int kMaxWalkDepth = 12;
constexpr int kEffectDepthLimit = 7;
constexpr std::string_view kJoin = " · ";

// walk_params skips these keys, as they describe a parameter and are not children with an address
// of their own.
constexpr std::array<std::string_view, 12> kAttributeKeys{"id",    "in",      "min",     "max",       "out",     "view",
                                                          "index", "options", "palette", "valuetype", "thumbnail",
                                                          "display_name"};

bool is_attribute_key(std::string_view k) {
  return std::find(kAttributeKeys.begin(), kAttributeKeys.end(), k) != kAttributeKeys.end();
}

// The address segment of a JSON key: its OSC name without underscores.
std::string key_segment(std::string_view key) {
  std::string s = osc_name(key);
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  return s;
}

// The label keeps the key as written, while the address uses key_segment. An empty parent adds no
// separator.
std::string child_label(const std::string& parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return parent + std::string(kJoin) + std::string(key);
}

// Sets the index's weak flag for one scope and puts the old value back.
class WeakScope {
 public:
  WeakScope(ParamIndex& index, bool set) : index_(index), saved_(index.weak) {
    // The flag is only ever raised here, so a scope with `set` false inside a weak one stays weak.
    if (set) index.weak = true;
  }
  ~WeakScope() { index_.weak = saved_; }

 private:
  ParamIndex& index_;
  bool saved_;
};

// A number, a boolean as 1 or 0, or a decimal text; nothing else.
std::optional<double> numeric(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->to_f64();
  if (v->is_bool()) return v->as_bool() ? 1.0 : 0.0;
  if (v->is_string()) {
    const std::string_view t = trim_unicode(v->as_string());
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The whole trimmed text must be a number, so "50%" gives nothing.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::string element_text(const json::Value& e) { return e.is_string() ? e.as_string() : json::to_text(e); }

ParamKind kind_of(const json::Value& object) {
  const json::Value* vt = object.get("valuetype");
  // A type name that is present decides alone, even when it is not known. Only without one is the
  // kind taken from the JSON type of the value.
  if (vt && vt->is_string() && !vt->as_string().empty()) {
    const std::string& t = vt->as_string();
    if (t == "ParamBoolean") return ParamKind::Bool;
    if (t == "ParamEvent") return ParamKind::Event;
    if (t == "ParamRange" || t == "ParamFloat" || t == "ParamNumber" || t == "ParamDouble" || t == "ParamInt" ||
        t == "ParamInteger")
      return ParamKind::Range;
    if (t == "ParamChoice") return ParamKind::Choice;
    if (t == "ParamColor") return ParamKind::Color;
    if (t == "ParamText" || t == "ParamString") return ParamKind::Text;
    if (t == "ParamState") return ParamKind::State;
    return ParamKind::Unknown;
  }
  const json::Value* v = object.get("value");
  if (!v) return ParamKind::Unknown;
  if (v->is_bool()) return ParamKind::Bool;
  if (v->is_number()) return ParamKind::Range;
  if (v->is_string()) return ParamKind::Text;
  return ParamKind::Unknown;
}

// A range without a unit or an end takes them from the address rules.
void complete_range(ParamInfo& info, const std::string& address) {
  // The lookup is skipped when nothing is missing. Otherwise each gap is filled on its own and
  // values from the JSON are kept.
  if (info.ptype != ParamKind::Range || (!info.unit.empty() && info.min && info.max)) return;
  const ParamInfo r = lookup_param_by_address(address);
  if (r.ptype != ParamKind::Range) return;
  if (info.unit.empty()) info.unit = r.unit;
  if (!info.min) info.min = r.min;
  if (!info.max) info.max = r.max;
}

std::string strip_trailing_digits(std::string s) {
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.pop_back();
  return s;
}

void walk_effect_params(ParamIndex& index, const json::Value& params, const std::string& path,
                        const std::string& label, bool transform, int depth) {
  if (depth >= kEffectDepthLimit || !params.is_object()) return;
  // `a` is the spelling with "/effect" and `b` the one without it. At depth 0, ".../blur" gives a
  // = ".../blur/effect" and b = ".../blur". Deeper down, a path ".../blur/effect/size" gives b =
  // ".../blur/size"; a path without "/effect/" leaves both the same.
  std::string a = path, b = path;
  if (depth == 0) {
    a = path + "/effect";
  } else if (const std::size_t at = path.find("/effect/"); at != std::string::npos) {
    b = path.substr(0, at) + "/" + path.substr(at + 8);
  }
  for (const auto& [key, value] : params.as_object()) {
    if (!value.is_object()) continue;
    const std::string s = key_segment(key);
    if (s.empty()) continue;
    const std::string l = label + std::string(kJoin) + key;
    if (is_param_object(value)) {
      {
        // For most effects the "/effect" spelling is the strong one and the short one weak; for a
        // transform it is the other way round.
        WeakScope w(index, transform);
        register_param(index, a + "/" + s, value, l);
      }
      WeakScope w(index, !transform);
      register_param(index, b + "/" + s, value, l);
    } else {
      {
        WeakScope w(index, transform);
        walk_effect_params(index, value, a + "/" + s, l, transform, depth + 1);
      }
      // Once both spellings are the same, a second walk would only repeat the first.
      if (a != b) {
        WeakScope w(index, !transform);
        walk_effect_params(index, value, b + "/" + s, l, transform, depth + 1);
      }
    }
  }
}

void walk_effects(ParamIndex& index, const json::Array& effects, const std::string& path, const std::string& label) {
  const std::string base = path + "/effects";
  std::vector<std::string> names;
  for (const json::Value& e : effects) {
    std::string n = param_text(e.get("name"));
    if (n.empty()) n = param_text(e.get("display_name"));
    // One name is stored for each array element, even one skipped later, so that names, unique and
    // effects share their indices.
    names.push_back(std::move(n));
  }
  const std::vector<std::string> unique = unique_osc_names(names);
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const json::Value& e = effects[i];
    const std::string& u = unique[i];
    if (u.empty() || !e.is_object()) continue;
    std::string d = param_text(e.get("display_name"));
    if (d.empty()) d = names[i];
    const std::string a = base + "/" + u;
    const std::string el = label.empty() ? d : label + std::string(kJoin) + d;
    // Repeated effects carry a number, so "transform2" must count as a transform too.
    const bool transform = strip_trailing_digits(u) == "transform";
    if (const json::Value* params = e.get("params"); params && params->is_object())
      walk_effect_params(index, *params, a, el, transform, 0);
    if (const json::Value* mixer = e.get("mixer"); mixer && mixer->is_object()) {
      for (const auto& [key, value] : mixer->as_object()) {
        if (!value.is_object() || !is_param_object(value)) continue;
        const std::string s = key_segment(key);
        const std::string ml = el + std::string(kJoin) + key;
        // Opacity is strong directly under the effect and weak under "/mixer"; the other mixer
        // parameters are the reverse.
        const bool opacity = s == "opacity";
        {
          WeakScope w(index, !opacity);
          register_param(index, a + "/" + s, value, ml);
        }
        WeakScope w(index, opacity);
        register_param(index, a + "/mixer/" + s, value, ml);
      }
    }
    // The remaining members go through the general walk; the params and the mixer are left out
    // because they were filed above under their own rules.
    walk_params(index, e, a, el, {"params", "mixer", "name"}, 1);
  }
}

}  // namespace

// Accepts a parameter object or a bare value. An object without "value" is returned itself, and
// null stays null.
const json::Value* param_value(const json::Value* param) {
  if (param && param->is_object())
    if (const json::Value* v = param->get("value")) return v;
  return param;
}

// Numbers become their JSON text. Booleans, objects and a missing value give an empty text.
std::string param_text(const json::Value* param) {
  const json::Value* v = param_value(param);
  if (!v) return {};
  if (v->is_string()) return v->as_string();
  if (v->is_number()) return json::to_text(*v);
  return {};
}

bool param_bool(const json::Value* param) {
  const json::Value* v = param_value(param);
  if (!v) return false;
  // Only "1" and "true" count as true in a text, so "2" is false although the number 2 is true.
  if (v->is_string()) return v->as_string() == "1" || ascii_iequal(v->as_string(), "true");
  if (v->is_number()) return v->to_f64() != 0.0;
  if (v->is_bool()) return v->as_bool();
  return false;
}

ClipState clip_state(const json::Value* connected) {
  const std::string t = ascii_lower(param_text(connected));
  ClipState s;
  s.empty = t == "empty";
  // Tests the start of the text, so "Disconnected" does not match. A number has no such prefix and
  // is judged by its size instead: 2 is not connected, 3 is.
  if (t.starts_with("connected")) {
    s.connected = true;
  } else if (std::optional<std::int64_t> n = json_i64(param_value(connected))) {
    s.connected = *n >= 3;
  }
  return s;
}

std::optional<std::int64_t> json_i64(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::NegInt) return v->as_negint();
  // An unsigned value above the signed maximum gives nothing instead of wrapping to a negative
  // one.
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->as_uint());
  return std::nullopt;
}

std::vector<std::string> number_repeats(std::vector<std::string> osc_names) {
  std::map<std::string, unsigned> seen;
  for (std::string& o : osc_names) {
    // Counts the name before it is changed: three times "blur" becomes "blur", "blur2" and
    // "blur3".
    const unsigned count = ++seen[o];
    if (count > 1) o += std::to_string(count);
  }
  return osc_names;
}

std::vector<std::string> unique_osc_names(const std::vector<std::string>& names) {
  std::vector<std::string> osc;
  osc.reserve(names.size());
  for (const std::string& n : names) osc.push_back(osc_name(n));
  return number_repeats(std::move(osc));
}

// Each "#" is replaced, so "Layer #" with 3 gives "Layer 3".
std::string replace_hash(const std::string& text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (c == '#')
      out += std::to_string(n);
    else
      out += c;
  }
  return out;
}

bool is_param_object(const json::Value& object) {
  if (!object.is_object()) return false;
  if (const json::Value* vt = object.get("valuetype"); vt && vt->is_string()) return true;
  // Without a type name, an object needs both "value" and "id" to count as a parameter.
  if (!object.get("value") || !object.get("id")) return false;
  for (const auto& [key, member] : object.as_object()) {
    const json::Value* vt = member.get("valuetype");
    // A member with a type of its own shows that this is a container, which must be walked and not
    // filed as one parameter.
    if (member.is_object() && vt) return false;
  }
  return true;
}

ParamInfo param_info_from_json(const json::Value& object, std::string label) {
  ParamInfo p;
  p.ptype = kind_of(object);
  if (const json::Value* o = object.get("options"); o && o->is_array())
    for (const json::Value& e : o->as_array()) p.options.push_back(element_text(e));
  const json::Value* value = object.get("value");
  if (p.ptype == ParamKind::Choice || p.ptype == ParamKind::State) {
    // The value of a choice is its position in the options: "index" comes first, then the place of
    // the value's text, then the value read as a number. With options "Off" and "On", the text
    // "On" gives 1.
    std::optional<double> at = numeric(object.get("index"));
    if (!at) {
      const std::string text = value && value->is_string() ? value->as_string() : std::string();
      auto it = std::find(p.options.begin(), p.options.end(), text);
      if (it != p.options.end()) at = static_cast<double>(it - p.options.begin());
    }
    p.value = at ? at : numeric(value);
  } else {
    p.value = numeric(value);
  }
  if (const json::Value* view = object.get("view"))
    if (const json::Value* suffix = view->get("suffix"); suffix && suffix->is_string())
      p.unit = trim_unicode(suffix->as_string());
  if (p.ptype == ParamKind::Range) {
    p.min = numeric(object.get("min"));
    p.max = numeric(object.get("max"));
  }
  p.id = json_i64(object.get("id"));
  p.label = std::move(label);
  // Tells classify_osc_address that the address is known, so it does not search the path for a
  // missing part.
  p.exact = true;
  return p;
}

void register_param(ParamIndex& index, const std::string& address, const json::Value& object,
                    const std::string& label) {
  ParamInfo info = param_info_from_json(object, label);
  // Must run before the insert, which files the entry as it then stands.
  complete_range(info, address);
  const json::Value* palette = object.get("palette");
  // A colour with a palette gets a second entry, a choice among the palette's colours. If the
  // current colour is second in the palette, the choice's value is 1; if it is not in there, the
  // value stays unset. Both entries carry the same id.
  if (info.ptype == ParamKind::Color && palette && palette->is_array()) {
    ParamInfo colors;
    colors.ptype = ParamKind::Choice;
    colors.label = label + " · palette";
    for (const json::Value& e : palette->as_array()) colors.options.push_back(element_text(e));
    const std::string current = param_text(object.get("value"));
    auto it = std::find(colors.options.begin(), colors.options.end(), current);
    if (it != colors.options.end()) colors.value = static_cast<double>(it - colors.options.begin());
    colors.id = info.id;
    colors.exact = true;
    index_insert(index, address + "/palette/colors", colors);
  }
  index_insert(index, address, info);
}

void walk_params(ParamIndex& index, const json::Value& object, const std::string& path, const std::string& label,
                 std::initializer_list<std::string_view> skip, int depth) {
  if (depth > kMaxWalkDepth || !object.is_object() || object.as_object().empty()) return;
  for (const auto& [key, value] : object.as_object()) {
    // The skip list applies to this level only, as the calls further down pass an empty one.
    if (std::find(skip.begin(), skip.end(), key) != skip.end() || is_attribute_key(key)) continue;
    const std::string s = key_segment(key);
    if (s.empty()) continue;
    const std::string l = child_label(label, key);
    if (s == "controls" && path.ends_with("/transport") && value.is_object()) {
      // Transport controls are filed strongly under "/position/behaviour" and weakly under
      // "/controls", so both addresses can be found.
      walk_params(index, value, path + "/position/behaviour", l, {}, depth + 1);
      WeakScope w(index, true);
      walk_params(index, value, path + "/controls", l, {}, depth + 1);
      continue;
    }
    if (value.is_array()) {
      // Other arrays are passed over. The effects get the parent's path and label, since
      // walk_effects adds its own "/effects" piece.
      if (key == "effects") walk_effects(index, value.as_array(), path, label);
      continue;
    }
    if (!value.is_object()) continue;
    const std::string p = path + "/" + s;
    // A parameter ends the descent: its members describe it and are not walked.
    if (is_param_object(value))
      register_param(index, p, value, l);
    else
      walk_params(index, value, p, l, {}, depth + 1);
  }
}

}  // namespace tavrik
