/*
 * Turns the JSON state sent by Tollix into a TcState, giving a usable result even when parts of it
 * are malformed. read_tc_state first removes null members, then tries the strict read of the whole
 * record, and falls back to salvage_tc_state, which takes each member separately and keeps what
 * reads. Ports go through tc_port_from_value, which answers 0 for anything unusable.
 */
#include "model/tc_state.h"

#include <charconv>
#include <cmath>

#include "model/tc_codecs.h"

namespace tavrik {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal floating-point number filling the whole text; the words for
// infinity and not-a-number are taken in any letter case.
std::optional<double> parse_decimal(std::string_view s) {
  // std::from_chars takes no leading plus sign, so it is removed here. A second sign is refused at
  // once, or "+-5" would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // Both checks are needed: "7000x" parses without an error but stops before the end, and "1e999"
  // is out of range.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

std::uint16_t tc_port_from_value(const json::Value& v) {
  std::optional<double> n;
  if (v.is_number()) {
    n = v.to_f64();
  } else if (v.is_string()) {
    std::string_view s = v.as_string();
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    n = parse_decimal(s);
  }
  // The range is tested before the cast, since converting a double that does not fit is undefined
  // behaviour. Fractions are cut off afterwards: 7000.9 gives 7000, but 0.5 and 65535.5 are
  // outside the range and give 0.
  if (!n || !std::isfinite(*n) || *n < 1.0 || *n > 65535.0) return 0;
  return static_cast<std::uint16_t>(*n);
}

json::Result<TcRec> read_tc_rec_value(const json::Value& v) { return json::read_value<TcRec>(v); }
json::Result<TcLtc> read_tc_ltc_value(const json::Value& v) { return json::read_value<TcLtc>(v); }
json::Result<TcFolder> read_tc_folder_value(const json::Value& v) { return json::read_value<TcFolder>(v); }
json::Result<TcMusic> read_tc_music_value(const json::Value& v) { return json::read_value<TcMusic>(v); }
json::Result<TcCue> read_tc_cue_value(const json::Value& v) { return json::read_value<TcCue>(v); }
// The optional type lets a cue's message be absent without that being an error.
json::Result<std::optional<TcMsg>> read_tc_msg_value(const json::Value& v) {
  return json::read_value<std::optional<TcMsg>>(v);
}
json::Result<TcOut> read_tc_out_value(const json::Value& v) { return json::read_value<TcOut>(v); }
json::Result<std::vector<TcFolder>> read_tc_folders_value(const json::Value& v) {
  return json::read_value<std::vector<TcFolder>>(v);
}
json::Result<std::vector<TcMusic>> read_tc_music_list_value(const json::Value& v) {
  return json::read_value<std::vector<TcMusic>>(v);
}
json::Result<std::vector<TcCue>> read_tc_cues_value(const json::Value& v) {
  return json::read_value<std::vector<TcCue>>(v);
}
json::Result<std::vector<TcOut>> read_tc_outs_value(const json::Value& v) {
  return json::read_value<std::vector<TcOut>>(v);
}

namespace {

void strip_nulls(json::Value& v, int depth) {
  // Bounds the recursion; nulls nested deeper than this stay in place.
  if (depth >= json::kMaxDepth) return;
  // Null elements of an array are kept, so the other elements hold their positions; only members
  // of objects are removed.
  if (v.is_array()) {
    for (auto& e : v.as_array()) strip_nulls(e, depth + 1);
  } else if (v.is_object()) {
    json::Object& o = v.as_object();
    // The keys are collected first and erased after the loop, because erasing during the walk
    // could invalidate its iterators.
    std::vector<std::string> nulls;
    for (auto& [key, member] : o) {
      if (member.is_null())
        nulls.push_back(key);
      else
        strip_nulls(member, depth + 1);
    }
    for (const auto& key : nulls) o.erase(key);
  }
}

std::string text_or_empty(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

std::optional<std::string> text_or_absent(const json::Value* v) {
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

template <class T>
T record_or_default(const json::Value* v) {
  // A missing record and one that does not read both end as a default-constructed T.
  if (!v) return T{};
  auto r = json::read_value<T>(*v);
  return r ? std::move(*r) : T{};
}

// The elements that read on their own, in their order.
template <class T>
std::vector<T> readable_elements(const json::Value* v) {
  std::vector<T> out;
  // Anything but an array gives an empty list. Of three cues whose second does not read, the first
  // and third are returned.
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array()) {
    auto r = json::read_value<T>(e);
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

TcState salvage_tc_state(const json::Value& v) {
  TcState s;
  // Stays at 30 when "fps" is missing or not a number, and when the state is not an object at all.
  s.fps = 30.0;
  if (!v.is_object()) return s;
  s.app = text_or_empty(v.get("app"));
  s.project = text_or_empty(v.get("project"));
  if (const json::Value* fps = v.get("fps"); fps && fps->is_number()) s.fps = fps->to_f64();
  s.activeFolderId = text_or_absent(v.get("activeFolderId"));
  s.playingFolderId = text_or_absent(v.get("playingFolderId"));
  s.rec = record_or_default<TcRec>(v.get("rec"));
  s.ltc = record_or_default<TcLtc>(v.get("ltc"));
  s.folders = readable_elements<TcFolder>(v.get("folders"));
  s.music = readable_elements<TcMusic>(v.get("music"));
  s.cues = readable_elements<TcCue>(v.get("cues"));
  s.outs = readable_elements<TcOut>(v.get("outs"));
  return s;
}

}  // namespace

void strip_null_members(json::Value& v) { strip_nulls(v, 0); }

// Changes the caller's value: its null members are gone afterwards. Stripping comes first so that
// the strict read and the salvage work on the same cleaned value.
TcState read_tc_state(json::Value& v) {
  strip_null_members(v);
  auto whole = json::read_value<TcState>(v);
  if (whole) return std::move(*whole);
  return salvage_tc_state(v);
}

}  // namespace tavrik
