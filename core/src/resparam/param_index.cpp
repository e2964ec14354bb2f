/*
 * Turns a composition document into a map from OSC address to parameter. fill_index walks the
 * composition's own parameters first, then hands the layers, columns, decks and groups arrays to
 * one function each, and finally adds actions that have no object in the JSON. Each of those
 * functions builds an address prefix and a label for a node, lets walk_params collect the ordinary
 * parameters and adds the node's actions itself. They all write to one shared ParamIndex, whose
 * weak flag applies to whatever is being inserted. Positions in addresses count from 1, in the
 * order of the JSON arrays.
 */
#include "resparam/param_index.h"

#include <string>

#include "resparam/walkers.h"
#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

constexpr std::string_view kJoin = " · ";

std::string join(std::string_view a, std::string_view b) { return std::string(a) + std::string(kJoin) + std::string(b); }

// Actions are built from a fixed list and not found by walk_params, so kind and label are set by
// hand. `exact` is set because nothing about them is inferred from the wording of an address.
ParamInfo action(ParamKind kind, std::string label) {
  ParamInfo p;
  p.ptype = kind;
  p.label = std::move(label);
  p.exact = true;
  return p;
}

void insert_action(ParamIndex& index, const std::string& address, std::string label,
                   ParamKind kind = ParamKind::Event) {
  index_insert(index, address, action(kind, std::move(label)));
}

// The pointer refers into the document and stays valid only as long as that does. A missing member
// and one that is not an array both give null, so callers can skip either with one test.
const json::Array* array_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

// The "id" of the node's `key` object.
std::optional<std::int64_t> id_of(const json::Value& node, std::string_view key) {
  const json::Value* m = node.get(key);
  return m ? json_i64(m->get("id")) : std::nullopt;
}

// "Column 2", or "Column 2 · Drop" for a name that says more than the default.
std::string node_label(std::string_view word, std::size_t n, const std::string& name) {
  const std::string base = std::string(word) + std::to_string(n);
  if (name.empty() || name.find('#') != std::string::npos || ascii_iequal(trim_unicode(name), base)) return base;
  return join(base, name);
}

// `l` is the layer's label, `n` the layer's number and `c` the clip's number. An empty slot still
// gets its connect, select and connected entries, so the address of each slot in the grid is known
// even with nothing loaded.
void index_clip(ParamIndex& index, const json::Value& clip, const std::string& layer_path, const std::string& l,
                std::size_t n, std::size_t c) {
  const std::string cp = layer_path + "/clips/" + std::to_string(c);
  const json::Value* connected = clip.get("connected");
  const std::string s = ascii_lower(param_text(connected));
  // No index (missing or not an integer) counts as neither 0 nor 3 or more.
  const std::int64_t i = connected ? json_i64(connected->get("index")).value_or(-1) : -1;
  // The text of the state decides when there is one, and the index counts only without it. A clip
  // with the text "Disconnected" and index 0 is therefore not empty.
  const bool empty = s == "empty" || (s.empty() && i == 0);
  // Compares the start of the text and not any part of it, because "disconnected" contains
  // "connected" as well.
  const bool is_connected = s.starts_with("connected") || i >= 3;
  const TriggerStyle style = clip_trigger_style(clip);
  const std::string cn = param_text(clip.get("name"));
  // An unnamed clip is labelled through its layer, as in "L2 · Bass · Clip 3". A named one takes
  // the short form "L2 · Drop", without the layer's name.
  const std::string cl = cn.empty() ? join(l, "Clip " + std::to_string(c)) : join("L" + std::to_string(n), cn);
  ParamInfo connect = action(ParamKind::Event, cl);
  connect.value = is_connected ? 1.0 : 0.0;
  connect.piano = style.piano;
  connect.toggle = style.toggle;
  connect.empty = empty;
  // The action has no parameter object of its own, so it points at the id of the "connected"
  // object, whose state tells whether the clip is playing. The "connected" entry further down
  // carries the same id as its own.
  connect.watch = id_of(clip, "connected");
  index_insert(index, cp + "/connect", connect);
  ParamInfo select = action(ParamKind::Event, join(cl, "select"));
  select.watch = id_of(clip, "selected");
  index_insert(index, cp + "/select", select);
  ParamInfo state = action(ParamKind::State, join(cl, "connected"));
  state.id = id_of(clip, "connected");
  index_insert(index, cp + "/connected", state);
  if (const json::Value* ts = clip.get("triggerstyle"); ts && ts->is_object()) {
    register_param(index, cp + "/cliptriggerstyle", *ts, join(cl, "Trigger Style"));
    // The same object is registered under two addresses. The second is marked weak, so
    // params_under_node lists the trigger style once, under "cliptriggerstyle". The old flag is
    // put back because the clip's other parameters are inserted through the same index.
    const bool saved = index.weak;
    index.weak = true;
    register_param(index, cp + "/triggerstyle", *ts, join(cl, "Trigger Style"));
    index.weak = saved;
  }
  if (const json::Value* target = clip.get("target"); target && target->is_object())
    register_param(index, cp + "/cliptarget", *target, join(cl, "Target"));
  // The excluded keys are those already handled above under their own addresses or used for the
  // label, plus the thumbnail. An empty slot is not walked, so it adds no parameters beyond those
  // above.
  if (clip.is_object() && !empty)
    walk_params(index, clip, cp, cl, {"name", "connected", "triggerstyle", "target", "thumbnail"}, 0);
}

void index_layers(ParamIndex& index, const json::Array& layers) {
  for (std::size_t n = 1; n <= layers.size(); ++n) {
    const json::Value& layer = layers[n - 1];
    // A layer that is not an object is skipped, but the count goes on, so the layers after it keep
    // the numbers of their positions.
    if (!layer.is_object()) continue;
    const std::string p = "/composition/layers/" + std::to_string(n);
    const std::string t = param_text(layer.get("name"));
    const std::string nm = t.empty() ? "Layer " + std::to_string(n) : replace_hash(t, n);
    const std::string l = join("L" + std::to_string(n), nm);
    // "clips" is left out because index_clip handles each clip below with its own label and
    // trigger style. The name goes only into the label.
    walk_params(index, layer, p, l, {"clips", "name"}, 0);
    for (const char* w : {"clear", "select", "connectnextclip", "connectprevclip"}) insert_action(index, p + "/" + w, join(l, w));
    if (const json::Array* clips = array_member(layer, "clips"))
      for (std::size_t c = 1; c <= clips->size(); ++c) index_clip(index, (*clips)[c - 1], p, l, n, c);
  }
}

void index_columns(ParamIndex& index, const json::Array& columns) {
  for (std::size_t k = 1; k <= columns.size(); ++k) {
    const json::Value& column = columns[k - 1];
    const std::string kp = "/composition/columns/" + std::to_string(k);
    const std::string kl = node_label("Column ", k, param_text(column.get("name")));
    if (column.is_object()) walk_params(index, column, kp, kl, {"name", "connected"}, 0);
    // Added even for a column that is not an object, unlike the parameters above. "connected" is
    // left out of that walk and appears here only as the id to watch.
    ParamInfo connect = action(ParamKind::Event, kl);
    connect.watch = id_of(column, "connected");
    index_insert(index, kp + "/connect", connect);
    ParamInfo select = action(ParamKind::Event, join(kl, "select"));
    select.watch = id_of(column, "selected");
    index_insert(index, kp + "/select", select);
  }
}

void index_decks(ParamIndex& index, const json::Array& decks) {
  for (std::size_t d = 1; d <= decks.size(); ++d) {
    const json::Value& deck = decks[d - 1];
    const std::string dp = "/composition/decks/" + std::to_string(d);
    const std::string dl = node_label("Deck ", d, param_text(deck.get("name")));
    if (deck.is_object()) walk_params(index, deck, dp, dl, {"name"}, 0);
    ParamInfo select = action(ParamKind::Event, dl);
    select.watch = id_of(deck, "selected");
    index_insert(index, dp + "/select", select);
  }
}

// The JSON calls these "layergroups", while the addresses say "groups". The group's own "layers"
// are not walked, since index_layers indexes layers by their place in the composition.
void index_groups(ParamIndex& index, const json::Array& groups) {
  for (std::size_t g = 1; g <= groups.size(); ++g) {
    const json::Value& group = groups[g - 1];
    const std::string gp = "/composition/groups/" + std::to_string(g);
    const std::string gl = node_label("Group ", g, param_text(group.get("name")));
    if (group.is_object()) walk_params(index, group, gp, gl, {"layers", "columns", "name"}, 0);
    for (const char* w : {"select", "clear", "connectnextcolumn", "connectprevcolumn", "disconnectlayers"})
      insert_action(index, gp + "/" + w, join(gl, w));
    const json::Array* columns = group.is_object() ? array_member(group, "columns") : nullptr;
    if (!columns) continue;
    for (std::size_t k = 1; k <= columns->size(); ++k) {
      const json::Value& column = (*columns)[k - 1];
      // A usable name replaces the number here, unlike in node_label: "Group 1 · Drop", or "Group
      // 1 · Column 3" for an empty name or one with "#". Of a group's columns, just the connect
      // action is indexed.
      const std::string name = param_text(column.get("name"));
      const std::string label = name.empty() || name.find('#') != std::string::npos
                                    ? join(gl, "Column " + std::to_string(k))
                                    : join(gl, name);
      ParamInfo connect = action(ParamKind::Event, label);
      connect.watch = id_of(column, "connected");
      index_insert(index, gp + "/columns/" + std::to_string(k) + "/connect", connect);
    }
  }
}

// Takes the index by value so that the two public overloads can pass in a builder with or without
// bounds. The keys excluded from the first walk are the arrays indexed separately, the name added
// by hand, and "clipbeatsnap".
ParamMap fill_index(const json::Value& doc, ParamIndex index) {
  if (!doc.is_object()) return {};
  walk_params(index, doc, "/composition", "", {"layers", "columns", "decks", "layergroups", "name", "clipbeatsnap"}, 0);
  insert_action(index, "/composition/name", "Composition · name", ParamKind::Text);
  if (const json::Array* layers = array_member(doc, "layers")) index_layers(index, *layers);
  if (const json::Array* columns = array_member(doc, "columns")) index_columns(index, *columns);
  if (const json::Array* decks = array_member(doc, "decks")) index_decks(index, *decks);
  if (const json::Array* groups = array_member(doc, "layergroups")) index_groups(index, *groups);
  // The tempo actions are offered only if the document has a tempocontroller. They go in as
  // fallbacks after the walk, which may already have met the same addresses.
  const bool has_tempo = doc.get("tempocontroller") != nullptr;
  for (const char* w : {"tempotap", "resync", "tempopull", "tempopush", "tempoinc", "tempodec", "tempodividetwo",
                        "tempomultiplytwo"}) {
    const std::string a = std::string("/composition/tempocontroller/") + w;
    if (has_tempo) index.entries.insert_fallback(a, action(ParamKind::Event, std::string("Tempo · ") + w));
  }
  for (const char* w : {"connectnextcolumn", "connectprevcolumn", "disconnectall", "selectnextdeck", "selectprevdeck"})
    insert_action(index, std::string("/composition/") + w, std::string("Composition · ") + w);
  // finish consumes the builder, so nothing can be inserted after this point.
  return std::move(index.entries).finish();
}

}  // namespace

ParamMap composition_params(const json::Value& doc) { return fill_index(doc, ParamIndex{}); }

json::Result<ParamMap> composition_params(const json::Value& doc, ParamBounds bounds) {
  try {
    // The builder stops the whole fill by throwing Full as soon as a bound is passed. It is turned
    // into a failure result here, and the half-filled index is dropped, so a caller gets either
    // the complete map or an error text.
    return fill_index(doc, ParamIndex{ParamMap::Builder(bounds)});
  } catch (const ParamMap::Builder::Full& full) {
    // `text` tells the two bounds apart: unset means too many entries, set means too many bytes of
    // text.
    if (!full.text) return json::Result<ParamMap>::failure(too_many_params_text(bounds.entries));
    return json::Result<ParamMap>::failure("composition parameter texts over " + std::to_string(bounds.text_bytes) +
                                           " bytes");
  }
}

std::string too_many_params_text(std::size_t max_entries) {
  return "composition over " + std::to_string(max_entries) + " parameters";
}

}  // namespace tavrik
