/*
 * Builds the browsable model of a composition from its JSON document. One pass collects layers
 * with clips, columns, groups, effects and tempo, giving each layer, clip, column and group a
 * 1-based position; the parameter index is computed separately and attached afterwards. Layers are
 * parsed before groups because a group's members are resolved against the finished layers. The
 * bounded overload first counts the parts, then builds the index, and only then the model.
 */
#include "resparam/composition.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "resparam/param_index.h"
#include "resparam/params.h"
#include "resparam/walkers.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

// Lets elements() return a reference even when there is no array; a local empty array would
// dangle.
const json::Array kNoElements;

const json::Array& elements(const json::Value* v) { return v && v->is_array() ? v->as_array() : kNoElements; }

// The node's "video" → "effects" list.
const json::Array& video_effects(const json::Value& node) {
  const json::Value* video = node.get("video");
  return elements(video ? video->get("effects") : nullptr);
}

// The name of the N-th node: its own, with each "#" as N, or `word` + N.
std::string numbered_name(const json::Value& node, std::string_view word, std::uint32_t n) {
  const std::string t = param_text(node.get("name"));
  if (t.empty()) return std::string(word) + std::to_string(n);
  return replace_hash(t, n);
}

CompositionLayer parse_layer(const json::Value& e, std::uint32_t n) {
  CompositionLayer layer;
  layer.index = n;
  layer.id = json_i64(e.get("id"));
  layer.name = numbered_name(e, "Layer ", n);
  layer.bypassed = param_bool(e.get("bypassed"));
  const json::Array& clips = elements(e.get("clips"));
  for (std::uint32_t m = 1; m <= clips.size(); ++m) {
    const json::Value& c = clips[m - 1];
    CompositionClip clip;
    const ClipState st = clip_state(c.get("connected"));
    clip.empty = st.empty;
    clip.connected = st.connected;
    clip.name = param_text(c.get("name"));
    if (clip.name.empty() && !clip.empty) clip.name = "Clip " + std::to_string(m);
    const TriggerStyle style = clip_trigger_style(c);
    clip.piano = style.piano;
    clip.toggle = style.toggle;
    clip.id = json_i64(c.get("id"));
    clip.index = m;
    layer.clips.push_back(std::move(clip));
  }
  layer.effects = build_effect_list(video_effects(e));
  return layer;
}

// Members are matched by id and stored as layer positions. They come out in layer order whatever
// order the group lists them in; a layer without an id joins no group, and ids that fit no layer
// are ignored.
CompositionGroup parse_group(const json::Value& e, std::uint32_t n, const std::vector<CompositionLayer>& layers) {
  CompositionGroup g;
  std::vector<std::int64_t> member_ids;
  for (const json::Value& m : elements(e.get("layers")))
    if (auto id = json_i64(m.get("id"))) member_ids.push_back(*id);
  for (const CompositionLayer& l : layers)
    if (l.id && std::find(member_ids.begin(), member_ids.end(), *l.id) != member_ids.end()) g.layers.push_back(l.index);
  g.name = numbered_name(e, "Group ", n);
  g.effects = build_effect_list(video_effects(e));
  const json::Value* columns = e.get("columns");
  g.columns = columns && columns->is_array() ? static_cast<std::uint32_t>(columns->as_array().size()) : 0;
  g.index = n;
  return g;
}

void parse_tempo(const json::Value& doc, CompositionModel& m) {
  const json::Value* tc = doc.get("tempocontroller");
  const json::Value* p = tc ? tc->get("tempo") : nullptr;
  if (!p) return;
  const json::Value* v = p;
  // The tempo may be a bare number or an object with a "value". An object without one stands for
  // itself, fails the number test below and leaves the tempo unset.
  if (p->is_object()) v = p->get("value") ? p->get("value") : p;
  if (v->is_number()) m.tempo = v->to_f64();
  const json::Value* lo = p->get("min");
  const json::Value* hi = p->get("max");
  if (lo && hi && lo->is_number() && hi->is_number()) {
    const double a = lo->to_f64(), b = hi->to_f64();
    // The range is taken whole or not at all: 20 and 500 are kept, while 120 and 120, or an
    // infinite end, leave it unset.
    if (std::isfinite(a) && std::isfinite(b) && a < b) m.tempoRange = std::array<double, 2>{a, b};
  }
}

// The layers, clips, columns, groups and effects the model will hold.
std::size_t model_parts(const json::Value& doc) {
  // Has to count the same lists that parse_parts turns into entries, or the bound no longer fits
  // the model. A layer with 3 clips and 1 effect adds 5. A group's columns are left out because
  // the model keeps just their number.
  std::size_t n = video_effects(doc).size() + elements(doc.get("columns")).size();
  for (const json::Value& layer : elements(doc.get("layers")))
    n += 1 + elements(layer.get("clips")).size() + video_effects(layer).size();
  for (const json::Value& group : elements(doc.get("layergroups"))) n += 1 + video_effects(group).size();
  return n;
}

// Everything but the parameter index.
CompositionModel parse_parts(const json::Value& doc) {
  CompositionModel m;
  m.name = param_text(doc.get("name"));
  const json::Array& layers = elements(doc.get("layers"));
  for (std::uint32_t n = 1; n <= layers.size(); ++n) m.layers.push_back(parse_layer(layers[n - 1], n));
  const json::Array& columns = elements(doc.get("columns"));
  for (std::uint32_t n = 1; n <= columns.size(); ++n) {
    const json::Value& e = columns[n - 1];
    CompositionColumn c;
    c.name = numbered_name(e, "Column ", n);
    c.connected = clip_state(e.get("connected")).connected;
    c.id = json_i64(e.get("id"));
    c.index = n;
    m.columns.push_back(std::move(c));
  }
  const json::Array& groups = elements(doc.get("layergroups"));
  for (std::uint32_t n = 1; n <= groups.size(); ++n) m.groups.push_back(parse_group(groups[n - 1], n, m.layers));
  m.effects = build_effect_list(video_effects(doc));
  parse_tempo(doc, m);
  return m;
}

void set_params(CompositionModel& m, ParamMap params) {
  m.params = std::move(params);
  // Weak entries stay in the map but are not counted. The count is added to what the model already
  // has, so this must run once on a fresh model.
  for (std::size_t i = 0; i < m.params.size(); ++i) m.nParams += m.params.weak_at(i) ? 0 : 1;
}

}  // namespace

// The shown name prefers "display_name" and falls back to "name"; the OSC name is derived the
// other way round, from "name" first. OSC bases are gathered in a parallel list and numbered after
// the loop, since repeats can only be told apart once the whole list is known.
std::vector<EffectEntry> build_effect_list(const json::Array& effects) {
  std::vector<EffectEntry> out;
  std::vector<std::string> bases;
  for (const json::Value& e : effects) {
    EffectEntry fx;
    std::string d = param_text(e.get("display_name"));
    if (d.empty()) d = param_text(e.get("name"));
    std::string o = osc_name(param_text(e.get("name")));
    // Reads `d`, so it must stay ahead of the move into fx.name.
    bases.push_back(o.empty() ? osc_name(d) : std::move(o));
    fx.name = std::move(d);
    fx.id = json_i64(e.get("id"));
    // Only the object form of "bypassed" can carry a parameter id; with a plain bool, bypassId
    // stays unset.
    if (const json::Value* b = e.get("bypassed"); b && b->is_object()) fx.bypassId = json_i64(b->get("id"));
    fx.bypassed = param_bool(e.get("bypassed"));
    out.push_back(std::move(fx));
  }
  const std::vector<std::string> osc = number_repeats(std::move(bases));
  for (std::size_t i = 0; i < out.size(); ++i) out[i].osc = osc[i];
  return out;
}

CompositionModel parse_composition(const json::Value& doc) {
  CompositionModel m = parse_parts(doc);
  set_params(m, composition_params(doc));
  return m;
}

json::Result<CompositionModel> parse_composition(const json::Value& doc, ParamBounds bounds) {
  // Looks at array sizes only, so an oversized document is refused before anything is built.
  // Exactly `bounds.entries` parts still pass.
  if (model_parts(doc) > bounds.entries)
    return json::Result<CompositionModel>::failure(too_many_params_text(bounds.entries));
  // The index first: it is the larger part, and a refusal leaves nothing else built.
  json::Result<ParamMap> params = composition_params(doc, bounds);
  if (!params) return json::Result<CompositionModel>::failure(params.error());
  CompositionModel m = parse_parts(doc);
  set_params(m, std::move(*params));
  return m;
}

}  // namespace tavrik
