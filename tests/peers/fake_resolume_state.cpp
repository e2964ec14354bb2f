/*
 * Keeps the composition as one JSON document and changes it in place as OSC messages ask. Loading
 * builds two indexes, from address to parameter id and from id to the node inside the document.
 * apply_osc first matches the addresses that act on clips, layers, columns, decks and tempo,
 * passes others through the indexes to set_param, and then works out the columns again. The node
 * index holds raw pointers into the document, so code here overwrites values but adds or removes
 * no members. Nothing here locks; the caller must.
 */
#include "peers/fake_resolume_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "json/write.h"
#include "resparam/param_index.h"
#include "text/unicode_case.h"

namespace tavrik::test {

namespace {

// Speed 1 thus sits at fader 0.25 and speed 10 at fader 1, since 10^log10(4) is 4. set_param uses
// the inverse.
constexpr double kSpeedExponent = 0.6020599913279624;  // Resolume's speed fader: 0.25 · v^log10(4)

// Null, a non-object and a missing key all give null, so calls can be chained down a path and only
// the end result needs a check.
json::Value* member(json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->as_object().find(key) : nullptr;
}

// Counts from 0, while OSC addresses count from 1. For an address number of 0 the caller's minus 1
// wraps to the largest size_t, which fails the bounds check and gives null.
json::Value* element(json::Value* v, std::size_t i) {
  return v && v->is_array() && i < v->as_array().size() ? &v->as_array()[i] : nullptr;
}

// Takes the parameter object, not its value. A missing or non-string value gives an empty string,
// so comparisons with a state or style simply fail.
std::string text_of(json::Value* v) {
  json::Value* value = member(v, "value");
  return value && value->is_string() ? value->as_string() : std::string();
}

// Replaces the value of an existing member; never adds one.
void put(json::Value* node, std::string_view key, json::Value v) {
  if (json::Value* m = member(node, key)) *m = std::move(v);
}

bool bool_of(json::Value* v) {
  json::Value* value = member(v, "value");
  return value && value->is_bool() && value->as_bool();
}

// Walks the whole tree and records each object that has both an unsigned id and a valuetype.
// Layers and clips have an id but no valuetype, so they are searched but not recorded. If an id
// occurs twice, the later node wins.
void collect(json::Value& v, std::unordered_map<std::uint64_t, json::Value*>& out) {
  if (v.is_array()) {
    for (json::Value& e : v.as_array()) collect(e, out);
    return;
  }
  if (!v.is_object()) return;
  const json::Value* id = v.get("id");
  if (id && id->kind() == json::Value::Kind::UInt && v.get("valuetype")) out[id->as_uint()] = &v;
  for (auto& [key, m] : v.as_object()) collect(m, out);
}

// Starts after the leading slash: "/composition/layers/2/clear" gives composition, layers, 2,
// clear. A trailing slash adds an empty last piece, so such an address no longer has the length of
// its shape.
std::vector<std::string> pieces(std::string_view address) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (at <= address.size()) {
    std::size_t slash = std::min(address.find('/', at), address.size());
    out.emplace_back(address.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// Reads the leading digits. Text without any, or a number too large, leaves 0, which leads to no
// element.
std::size_t number(const std::string& s) {
  std::size_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

}  // namespace

// The document must be in place before collect runs, as the index points into doc_. Parameters
// without an id, or with a negative one, get no address entry and cannot reach set_param.
void FakeState::load(json::Value doc) {
  doc_ = std::move(doc);
  ids_.clear();
  nodes_.clear();
  for (const auto& [address, info] : composition_params(doc_))
    if (info.id && *info.id >= 0) ids_[std::string(address)] = static_cast<std::uint64_t>(*info.id);
  collect(doc_, nodes_);
  // Puts the current faults into the new document, which knows nothing of them.
  set_faults(faults_);
}

// effect_on and unreadable are written into the document here, while the other flags are looked up
// when needed. Clearing one of these two later does not bring the old value back; loading a
// document does.
void FakeState::set_faults(const ControlFaults& f) {
  faults_ = f;
  json::Value* layer = element(member(&doc_, "layers"), 0);
  if (f.effect_on) put(member(element(member(member(layer, "video"), "effects"), 0), "bypassed"), "value", false);
  if (f.unreadable) put(member(layer, "master"), "value", nullptr);
}

// Changes the stored master, so the movement adds up from read to read. It wraps at 1: 0.98 with a
// step of 0.05 becomes 0.03.
void FakeState::drift() {
  if (!faults_.drift) return;
  json::Value* v = member(member(&doc_, "master"), "value");
  if (!v || !v->is_number()) return;
  *v = std::fmod(v->to_f64() + faults_.drift_step, 1.0);
}

std::string FakeState::composition_text() {
  drift();
  return json::to_text(doc_);
}

std::optional<std::string> FakeState::node_text(std::uint64_t id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  // Reading some other parameter leaves the master where it is.
  if (it->second == member(&doc_, "master")) drift();
  return json::to_text(*it->second);
}

// An empty slot stays Empty whatever is asked of it.
void FakeState::set_clip_state(json::Value* clip, const char* state) {
  json::Value* connected = member(clip, "connected");
  if (!connected || text_of(connected) == "Empty") return;
  put(connected, "value", state);
}

// Both numbers count from 1. A missing or empty target returns before anything is disconnected, so
// the clip playing on that layer goes on.
void FakeState::connect_clip(std::size_t layer, std::size_t clip) {
  json::Value* clips = member(element(member(&doc_, "layers"), layer - 1), "clips");
  json::Value* target = element(clips, clip - 1);
  if (!target || text_of(member(target, "connected")) == "Empty") return;
  for (json::Value& c : clips->as_array()) set_clip_state(&c, "Disconnected");
  set_clip_state(target, "Connected");
}

void FakeState::clear_layer(std::size_t layer) {
  json::Value* clips = member(element(member(&doc_, "layers"), layer - 1), "clips");
  if (!clips || !clips->is_array()) return;
  for (json::Value& c : clips->as_array()) set_clip_state(&c, "Disconnected");
}

// Selects one entry of a list ("layers", "columns", "decks", or "clips" of
// every layer) and deselects the others.
void FakeState::select_only(const std::string& list, std::size_t layer, std::size_t index) {
  // For clips this gathers those of every layer, since one selection holds across the whole
  // composition; layer is used only there, to find the chosen clip.
  std::vector<json::Value*> all;
  if (list == "clips") {
    if (json::Value* layers = member(&doc_, "layers"); layers && layers->is_array())
      for (json::Value& l : layers->as_array())
        if (json::Value* clips = member(&l, "clips"); clips && clips->is_array())
          for (json::Value& c : clips->as_array()) all.push_back(&c);
  } else if (json::Value* items = member(&doc_, list); items && items->is_array()) {
    for (json::Value& e : items->as_array()) all.push_back(&e);
  }
  json::Value* chosen = list == "clips" ? element(member(element(member(&doc_, "layers"), layer - 1), "clips"), index - 1)
                                        : element(member(&doc_, list), index - 1);
  // Checked before any flag changes, so a wrong number keeps the former selection. Entries without
  // a "selected" member, such as the layers that resolume_composition builds, cannot be chosen.
  if (!chosen || !member(chosen, "selected")) return;
  for (json::Value* e : all) put(member(e, "selected"), "value", e == chosen);
}

// The next or previous deck; none past the first or the last.
void FakeState::step_deck(int by) {
  json::Value* decks = member(&doc_, "decks");
  if (!decks || !decks->is_array()) return;
  const auto n = static_cast<long>(decks->as_array().size());
  for (long i = 0; i < n; ++i)
    if (bool_of(member(element(decks, static_cast<std::size_t>(i)), "selected"))) {
      // i counts from 0 and select_only from 1, hence the + 1 below. With three decks and the
      // second selected, a step of 1 gives to = 2 and selects deck 3; a further step gives 3 and
      // does nothing.
      const long to = i + by;
      if (to >= 0 && to < n) select_only("decks", 0, static_cast<std::size_t>(to + 1));
      // Without this return the loop would meet the newly selected deck and step on from it.
      return;
    }
}

// Lets other addresses under tempocontroller, such as the tempo itself, pass on to set_param.
bool FakeState::tempo_action(std::string_view word) {
  return word == "tempoinc" || word == "tempodec" || word == "tempodividetwo" || word == "tempomultiplytwo";
}

// The tempo's actions move it within its range, as Resolume's buttons do.
void FakeState::apply_tempo_action(std::string_view word) {
  json::Value* tempo = member(member(&doc_, "tempocontroller"), "tempo");
  json::Value* v = member(tempo, "value");
  if (!v || !v->is_number()) return;
  // tempo is not null here, because v was found inside it. Without limits of its own the tempo is
  // kept to 20..500, so halving 30 gives 20, not 15.
  const json::Value* lo = tempo->get("min");
  const json::Value* hi = tempo->get("max");
  double bpm = v->to_f64();
  if (word == "tempoinc") bpm += 1;
  if (word == "tempodec") bpm -= 1;
  if (word == "tempodividetwo") bpm /= 2;
  if (word == "tempomultiplytwo") bpm *= 2;
  *v = std::clamp(bpm, lo && lo->is_number() ? lo->to_f64() : 20.0, hi && hi->is_number() ? hi->to_f64() : 500.0);
}

// A column shows connected while every layer plays its clip of that column.
void FakeState::update_columns() {
  json::Value* columns = member(&doc_, "columns");
  json::Value* layers = member(&doc_, "layers");
  if (!columns || !columns->is_array() || !layers || !layers->is_array()) return;
  for (std::size_t k = 0; k < columns->as_array().size(); ++k) {
    // Empty and missing slots are skipped, so with clip 2 of layer 1 connected and slot 2 of layer
    // 2 empty, column 2 shows connected. any keeps a column with nothing but empty slots from
    // doing so.
    bool any = false, every = true;
    for (json::Value& l : layers->as_array()) {
      const std::string st = text_of(member(element(member(&l, "clips"), k), "connected"));
      if (st.empty() || st == "Empty") continue;
      if (st == "Connected")
        any = true;
      else
        every = false;
    }
    put(member(&columns->as_array()[k], "connected"), "value", any && every ? "Connected" : "Disconnected");
  }
}

// The node's valuetype decides what x means; types not named here, such as ParamString and
// ParamState, are left alone.
void FakeState::set_param(json::Value& node, std::uint64_t id, const std::string& address, double x) {
  const json::Value* vt = node.get("valuetype");
  const std::string type = vt && vt->is_string() ? vt->as_string() : "";
  if (type == "ParamBoolean") {
    const bool on = x >= 0.5;
    // The id is looked up by address because it changes with each document. Under this fault a
    // true stored in layer 1's "bypassed" survives an off value, while other booleans are switched
    // off.
    auto sticky = ids_.find("/composition/layers/1/bypassed");
    if (faults_.ignores_release && !on && bool_of(&node) && sticky != ids_.end() && sticky->second == id) return;
    put(&node, "value", on);
  } else if (type == "ParamRange") {
    const json::Value* lo = node.get("min");
    const json::Value* hi = node.get("max");
    const double a = lo && lo->is_number() ? lo->to_f64() : 0.0, b = hi && hi->is_number() ? hi->to_f64() : 1.0;
    const double f = std::clamp(x, 0.0, 1.0);
    // The curve applies only to a 0..10 range whose address ends in "speed"; all others are
    // linear. A fader at 0.25 gives speed 1 and at 0.5 about 3.16, while 0.5 on -16384..16384
    // gives 0.
    const bool speed = a == 0.0 && b == 10.0 && address.ends_with("speed");
    put(&node, "value", speed ? (f <= 0 ? 0.0 : std::pow(f / 0.25, 1.0 / kSpeedExponent)) : a + f * (b - a));
  } else if (type == "ParamChoice") {
    const json::Value* options = node.get("options");
    // Rounded to the nearest index, so 0.6 picks option 1. An index outside the list leaves the
    // choice as it was.
    const long i = std::lround(x);
    if (!options || !options->is_array() || i < 0 || static_cast<std::size_t>(i) >= options->as_array().size()) return;
    put(&node, "value", options->as_array()[static_cast<std::size_t>(i)]);
    put(&node, "index", i);
  }
}

void FakeState::apply_osc(const std::string& address, std::optional<double> value) {
  // A message without a usable first argument changes nothing, not even the columns.
  if (!value) return;
  const bool on = *value >= 0.5;
  const std::vector<std::string> s = pieces(address);
  // "#" accepts any piece, not only digits; number() turns one without digits into 0, which finds
  // no element.
  const auto is = [&](std::initializer_list<const char*> shape) {
    if (s.size() != shape.size()) return false;
    std::size_t i = 0;
    for (const char* w : shape) {
      if (std::string_view(w) != "#" && s[i] != w) return false;
      ++i;
    }
    return true;
  };
  if (is({"composition", "layers", "#", "clips", "#", "connect"})) {
    json::Value* clip = element(member(element(member(&doc_, "layers"), number(s[2]) - 1), "clips"), number(s[4]) - 1);
    // On an on value a connected Toggle clip goes off and any other clip is connected. On an off
    // value only a Piano clip reacts; Normal and Toggle clips play on.
    const std::string style = ascii_lower(text_of(member(clip, "triggerstyle")));
    const bool connected = text_of(member(clip, "connected")) == "Connected";
    if (on && style == "toggle" && connected)
      set_clip_state(clip, "Disconnected");
    else if (on)
      connect_clip(number(s[2]), number(s[4]));
    else if (style == "piano")
      set_clip_state(clip, "Disconnected");
  } else if (is({"composition", "layers", "#", "clear"})) {
    if (on) clear_layer(number(s[2]));
  } else if (is({"composition", "columns", "#", "connect"})) {
    if (json::Value* layers = member(&doc_, "layers"); on && layers && layers->is_array())
      for (std::size_t l = 1; l <= layers->as_array().size(); ++l) connect_clip(l, number(s[2]));
  } else if (is({"composition", "disconnectall"})) {
    if (json::Value* layers = member(&doc_, "layers"); on && layers && layers->is_array())
      for (std::size_t l = 1; l <= layers->as_array().size(); ++l) clear_layer(l);
  } else if (is({"composition", "selectnextdeck"}) || is({"composition", "selectprevdeck"})) {
    if (on) step_deck(s[1] == "selectnextdeck" ? 1 : -1);
  } else if (s.size() == 3 && s[0] == "composition" && s[1] == "tempocontroller" && tempo_action(s[2])) {
    if (on) apply_tempo_action(s[2]);
  } else if (is({"composition", "layers", "#", "clips", "#", "selected"})) {
    // Also an empty slot's, which the parameter index does not hold.
    json::Value* clip = element(member(element(member(&doc_, "layers"), number(s[2]) - 1), "clips"), number(s[4]) - 1);
    // Sets this one flag and leaves the others, unlike "select" below, which clears them.
    put(member(clip, "selected"), "value", on);
  } else if (is({"composition", "layers", "#", "clips", "#", "select"})) {
    if (on) select_only("clips", number(s[2]), number(s[4]));
  } else if (s.size() == 4 && s[0] == "composition" && s[3] == "select") {
    // The second piece names the list, so "/composition/decks/2/select" selects deck 2.
    if (on) select_only(s[1], 0, number(s[2]));
  } else if (auto it = ids_.find(address); it != ids_.end()) {
    if (auto node = nodes_.find(it->second); node != nodes_.end()) set_param(*node->second, it->second, address, *value);
  }
  // Several branches above change clips, so the columns are worked out once here for all of them.
  update_columns();
}

std::string FakeState::values() const {
  // The map puts the lines in address order, whatever order ids_ has.
  std::map<std::string, std::string> lines;
  for (const auto& [address, id] : ids_)
    if (auto node = nodes_.find(id); node != nodes_.end())
      if (const json::Value* v = node->second->get("value")) {
        // A value put back over OSC comes as a 32-bit float.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", v->is_number() ? v->to_f64() : 0.0);
        lines[address] = v->is_number() ? std::string(buf) : json::to_text(*v);
      }
  std::string out;
  for (const auto& [address, value] : lines) out += address + " " + value + "\n";
  return out;
}

std::string FakeState::summary() const {
  // member and element need non-const values, so the walk runs on a copy and doc_ stays untouched.
  json::Value copy = doc_;
  std::string out;
  json::Value* layers = member(&copy, "layers");
  for (std::size_t l = 0; layers && l < layers->as_array().size(); ++l) {
    json::Value* clips = member(element(layers, l), "clips");
    for (std::size_t c = 0; clips && c < clips->as_array().size(); ++c) {
      json::Value* clip = element(clips, c);
      out += "clip " + std::to_string(l + 1) + "." + std::to_string(c + 1) + " " + text_of(member(clip, "connected")) +
             (bool_of(member(clip, "selected")) ? " selected" : "") + "\n";
    }
  }
  for (const char* list : {"columns", "decks", "layers"}) {
    json::Value* items = member(&copy, list);
    for (std::size_t i = 0; items && i < items->as_array().size(); ++i)
      if (bool_of(member(element(items, i), "selected"))) out += std::string(list) + " " + std::to_string(i + 1) + " selected\n";
  }
  json::Value* tempo = member(member(member(&copy, "tempocontroller"), "tempo"), "value");
  char buf[64];
  // A missing or non-numeric tempo prints as -1.00, which no tempo within the range can equal.
  std::snprintf(buf, sizeof buf, "tempo %.2f\n", tempo && tempo->is_number() ? tempo->to_f64() : -1.0);
  return out + buf;
}

}  // namespace tavrik::test
