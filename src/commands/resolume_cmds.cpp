// The Resolume and MIDI commands: resolume_watch, midi_learn, resolume_refresh,
// resolume_comp, recognize_osc, resolume_params, resolume_prefs, midi_reach, midi_ports.
#include <algorithm>

#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/target_messages.h"
#include "fire/midi_out.h"
#include "resolume/learn.h"
#include "resolume/probe.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "resparam/learn_rules.h"
#include "resparam/params.h"
#include "resparam/recognize.h"

namespace tavrik::commands {

namespace {

// The most parameters one resolume_params answer lists.
constexpr std::size_t kMaxListedParams = 400;

// Builds the JSON inside `with`, straight from the held model, so the model itself is not copied
// here.
json::Value comp_value(EngineState& engine) {
  return engine.composition.with([](const std::optional<CompositionModel>& m) { return composition_model_to_value(m); });
}

}  // namespace

// Only sets the flag; nothing is probed in this call.
void cmd_resolume_watch(Cmd& c) {
  engine().resolume_watch.store(c.boolean("on"));
  c.answer().null();
}

void cmd_midi_learn(Cmd& c) {
  const bool on = c.boolean("on");
  // Null while the engine holds no app handle; learning is then started with an empty one.
  const std::shared_ptr<AppHandle>* app = engine().app.get();
  c.answer().value(resolume::start_midi_learn(app ? *app : nullptr, on));
}

// Answered as the probe ends: a call that finds one under way holds no worker
// while it waits, so that however many wait on a slow Resolume, other commands
// find workers.
void cmd_resolume_refresh(Cmd& c) {
  EngineState& e = engine();
  // The handler returns before the answer is given. The composition is read in the callback, so it
  // is the one held when the probe has ended, not when the call came.
  resolume::probe_resolume_rest_then(e, [&e, answer = c.answer_later()](const json::Value& status) {
    answer->value(json::Object{{"comp", comp_value(e)}, {"status", status}});
  });
}

// Answers from what is held now, without a probe, in the same shape as resolume_refresh.
void cmd_resolume_comp(Cmd& c) {
  EngineState& e = engine();
  json::Value status = e.resolume_status.copy();
  c.answer().value(json::Object{{"comp", comp_value(e)}, {"status", std::move(status)}});
}

void cmd_recognize_osc(Cmd& c) {
  const std::string address = c.text("address");
  // The classifier gets a pointer into the held model, so it runs inside `with` and only the
  // finished value leaves. The pointer is null when there is no composition.
  json::Value out = engine().composition.with([&](const std::optional<CompositionModel>& m) {
    return param_info_to_value(classify_osc_address(address, m ? &*m : nullptr));
  });
  c.answer().value(out);
}

void cmd_resolume_params(Cmd& c) {
  const std::string node = c.text("node");
  json::Value out = engine().composition.with([&](const std::optional<CompositionModel>& m) {
    json::Array list;
    // No composition gives an empty list, not an error. Both returns name json::Value, as the
    // lambda needs a single return type.
    if (!m) return json::Value(std::move(list));
    std::vector<ParamInfo> under = params_under_node(m->params, node);
    // Cut before classifying, so a node with 1000 parameters costs 400 lookups and lists the first
    // 400.
    if (under.size() > kMaxListedParams) under.resize(kMaxListedParams);
    for (const ParamInfo& p : under) list.push_back(param_info_to_value(classify_osc_address(p.address, &*m)));
    return json::Value(std::move(list));
  });
  c.answer().value(out);
}

void cmd_resolume_prefs(Cmd& c) {
  EngineState& e = engine();
  const ResolumePrefs prefs = resolume::read_resolume_prefs();
  const Settings settings = e.settings.copy();
  // Takes just the outputs out of the timecode state; the endpoint depends on them as well as on
  // the settings.
  const std::vector<TcOut> outs = e.tc.with([](const TcState& tc) { return tc.outs; });
  const OscEndpoint to = resolume_osc_endpoint(settings, outs);
  json::Value out = resolume_prefs_json(prefs);
  // Added to the preferences read from Resolume: the host and port this program itself sends OSC
  // to.
  out.as_object().set("sendTo", json::Object{{"host", to.host}, {"port", to.port}});
  out.as_object().set("known", resolume::scan_shortcut_presets());
  c.answer().value(out);
}

void cmd_midi_reach(Cmd& c) {
  const ActiveMidiPreset midi = resolume::read_midi_shortcuts();
  // A copy of its own, because the pointers taken from it below must stay valid until the answer
  // is built.
  const json::Value status = engine().midi_status.copy();
  const json::Value* on_v = status.get("on");
  const json::Value* name_v = status.get("name");
  // A missing or non-boolean "on" counts as off, and a missing or non-text "name" as an empty port
  // name.
  const bool on = on_v && on_v->is_bool() && on_v->as_bool();
  const std::string port = name_v && name_v->is_string() ? name_v->as_string() : std::string();
  c.answer().value(midi_reach_value(on, port, midi));
}

// Asks for the port list on each call; nothing is kept here between calls.
void cmd_midi_ports(Cmd& c) { c.answer().value(strings_to_value(fire::midi_out_ports())); }

}  // namespace tavrik::commands
