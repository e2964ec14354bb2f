/*
 * Turns the parameters of a composition into the list of controls to press. choose_check_controls
 * filters them, keeps the first of each kind_key unless all are wanted, and hands buttons to
 * add_button, which works out the run class from the address. A button whose effect can be read
 * back through a watched parameter becomes an item; one without goes to send_only. Layer clears
 * are judged through a clip of the same layer, found by first_connect_clip. The items are sorted
 * last, which fixes their indexes.
 */
#include "rescheck/controls.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "resparam/step_address.h"

namespace tavrik::rescheck {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 for text that is not all digits and for a number that overflows 64 bits, so 0 can also
// mean "not a number".
std::uint64_t number_or_zero(std::string_view s) {
  std::uint64_t n = 0;
  if (!all_digits(s)) return 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() ? n : 0;
}

// A missing or negative id counts as no id, which keeps the cast to unsigned from turning -1 into
// a huge one.
std::optional<std::uint64_t> id_of(const std::optional<std::int64_t>& id) {
  if (!id || *id < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*id);
}

bool dropped(const std::string& address, const ParamInfo& p, std::string_view only) {
  if (!only.empty() && address.find(only) == std::string::npos) return true;
  // This comparison leans on the declaration order of ParamKind: Color and every kind declared
  // after it are left out, so a kind added there is never checked.
  if (p.ptype >= ParamKind::Color) return true;
  if (address.find("/cuepoints/setparams/") != std::string::npos) return true;
  if (address.starts_with("/composition/recorder")) return true;
  if (address.starts_with("/composition/decks/") && address.ends_with("/selected")) return true;
  return p.empty;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// The run class of a button from its address's shape; nullopt for a layer clear.
std::optional<RunClass> button_class(const std::vector<std::string_view>& s) {
  if (s.empty() || s[0] != "composition") return RunClass::Button;
  if (s.size() == 2 &&
      one_of(s[1], {"connectnextcolumn", "connectprevcolumn", "selectnextdeck", "selectprevdeck", "disconnectall"}))
    return RunClass::Composition;
  if (s.size() == 4) {
    if (s[1] == "decks" && s[3] == "select") return RunClass::Composition;
    if (s[1] == "columns" && s[3].size() == 7) return s[3] == "connect" ? RunClass::ColumnConnect : RunClass::Button;
    if (s[1] == "layers" && s[3] == "clear") return std::nullopt;
    if (s[1] == "groups" &&
        one_of(s[3], {"clear", "forwards", "backwards", "disconnectlayers", "connectnextcolumn", "connectprevcolumn"}))
      return RunClass::Composition;
  }
  if (s.size() == 6 && s[1] == "groups" && s[3] == "columns" && s[5].size() == 7)
    return s[5] == "connect" ? RunClass::ColumnConnect : RunClass::Button;
  // A ClipConnect is returned only for six pieces, which is what lets add_button read s[2] and
  // s[4] without checking the size.
  if (s.size() == 6 && s[1] == "layers" && s[3] == "clips" && s[5] == "connect") return RunClass::ClipConnect;
  return RunClass::Button;
}

// A clear is judged by the clip it should disconnect, not by its own button. prepAddress connects
// that clip before each pass, readId watches it, and both expected values are 0 instead of the
// default 1, because the clip must read as off during the hold and after it. When the layer is not
// found or has no suitable clip, the clear is only sent.
void add_layer_clear(const CompositionModel& model, const std::vector<std::string_view>& s, const ParamInfo& p,
                     CheckControls& out) {
  const std::uint64_t layer = number_or_zero(s[2]);
  const auto it = std::find_if(model.layers.begin(), model.layers.end(),
                               [&](const CompositionLayer& l) { return l.index == layer; });
  std::optional<std::pair<std::string, std::uint64_t>> prep;
  if (it != model.layers.end()) prep = first_connect_clip(model, layer, it->clips);
  if (!prep) {
    out.send_only.push_back(SendOnlyItem{p.address, p});
    return;
  }
  CheckItem item;
  item.param = p;
  item.address = p.address;
  item.prepAddress = prep->first;
  item.readId = prep->second;
  item.heldExpect = 0.0;
  item.afterExpect = 0.0;
  item.runClass = RunClass::Button;
  out.items.push_back(std::move(item));
}

void add_button(const CompositionModel& model, const ParamInfo& p, CheckControls& out) {
  const std::vector<std::string_view> s = address_pieces(p.address);
  const std::optional<RunClass> rc = button_class(s);
  if (!rc) return add_layer_clear(model, s, p, out);
  const std::optional<std::uint64_t> watch = id_of(p.watch);
  if (!watch) {
    out.send_only.push_back(SendOnlyItem{p.address, p});
    return;
  }
  CheckItem item;
  item.param = p;
  item.address = p.address;
  item.readId = *watch;
  item.runClass = *rc;
  if (*rc == RunClass::ClipConnect) {
    item.clipConnect = true;
    item.layer = number_or_zero(s[2]);
    item.clip = number_or_zero(s[4]);
  }
  out.items.push_back(std::move(item));
}

}  // namespace

// Replaces the parts of an address that merely number things, so that siblings share one key. For
// example, "/composition/layers/2/clips/3/connect" becomes "composition/layers/#/clips/#/connect
// [Normal]", the same as for layer 5, clip 1. The press style is part of the key, so a piano, a
// toggle and a normal clip are each a kind of their own.
std::string kind_key(const ParamInfo& param) {
  const std::vector<std::string_view> s = address_pieces(param.address);
  std::vector<std::string> k(s.begin(), s.end());
  for (std::size_t i = 1; i < k.size(); ++i) {
    const std::string_view before = s[i - 1];
    if (one_of(before, {"clips", "decks", "layers", "groups", "columns"}) && all_digits(s[i])) k[i] = "#";
    // An effect's name stays and only its trailing digits go: "blur2" and "blur" count as one
    // kind.
    if (before == "effects")
      while (!k[i].empty() && is_digit(k[i].back())) k[i].pop_back();
  }
  std::string key;
  for (std::size_t i = 0; i < k.size(); ++i) key += (i ? "/" : "") + k[i];
  // Only one final digit is replaced, and only right after "link": "link3" becomes "link#", while
  // "link12" stays as it is.
  if (!key.empty() && is_digit(key.back())) {
    const std::string shorter = key.substr(0, key.size() - 1);
    if (shorter.ends_with("link")) key = shorter + "#";
  }
  if (param.address.ends_with("/connect") && param.address.find("/clips/") != std::string::npos)
    key += param.piano ? " [Piano]" : param.toggle ? " [Toggle]" : " [Normal]";
  return key;
}

CheckControls choose_check_controls(const CompositionModel& model, bool all, std::string_view only) {
  CheckControls out;
  std::set<std::string> kinds_seen;
  for (const auto& [address, p] : model.params) {  // in address order
    if (p.weak || !p.exact || address.size() < 12 || !address.starts_with("/composition")) continue;
    // The filters come before the kind is recorded, so a dropped address does not use up the place
    // of its kind.
    if (dropped(p.address, p, only)) continue;
    if (!all && !kinds_seen.insert(kind_key(p)).second) continue;
    if (p.ptype == ParamKind::Event) {
      add_button(model, p, out);
      continue;
    }
    const std::optional<std::uint64_t> id = id_of(p.id);
    if (!id) continue;
    CheckItem item;
    item.param = p;
    item.address = p.address;
    item.readId = *id;
    out.items.push_back(std::move(item));
  }
  // Orders by the numeric value of RunClass, which puts the workers' items before all buttons and
  // composition-wide buttons last. Addresses compare as text, so layer 10 comes before layer 2.
  // CheckResult::index refers to positions in this order, so items must not be moved or removed
  // afterwards.
  std::stable_sort(out.items.begin(), out.items.end(), [](const CheckItem& a, const CheckItem& b) {
    if (a.runClass != b.runClass) return a.runClass < b.runClass;
    return a.address < b.address;
  });
  return out;
}

std::optional<std::pair<std::string, std::uint64_t>> first_connect_clip(const CompositionModel& model,
                                                                        std::uint64_t layer,
                                                                        const std::vector<CompositionClip>& clips) {
  if (model.params.empty()) return std::nullopt;
  for (const CompositionClip& c : clips) {
    if (c.empty) continue;
    // The address has to match the key in model.params exactly. A clip that is not found there or
    // has no watched id is passed over and the search goes on.
    const std::string address =
        "/composition/layers/" + std::to_string(layer) + "/clips/" + std::to_string(c.index) + "/connect";
    const std::optional<ParamInfo> p = model.params.find(address);
    if (!p || p->piano || p->toggle) continue;
    if (auto watch = id_of(p->watch)) return std::make_pair(address, *watch);
  }
  return std::nullopt;
}

}  // namespace tavrik::rescheck
