/*
 * Builds one JSON value that lists a single entry per distinct key in the library. The time code
 * state and the settings are copied first; then the library and composition locks are held
 * together while the pads are walked. Each target goes through pad_entry, which picks a mode word
 * and hands OSC targets to the learned or the plain branch. Press and release arguments come from
 * the same message builders that press.cpp uses.
 */
#include "engine/pads_payload.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/press.h"
#include "engine/services.h"
#include "engine/target_messages.h"

namespace tavrik {

namespace {

// Counts listed messages only: one skipped for its address uses up no place.
constexpr std::size_t kMaxLearned = 16;

bool osc_kind(const Target& t) { return t.kind == "res" || t.kind == "osc"; }

// Trigger and Flash fix the word by themselves. A Float pad gives "float" only when something can
// ramp: a "tc" target, a Range parameter, or at least one learned range message; otherwise it
// falls back to "hold".
std::string pad_mode_of(const Pad& pad, const Target& t, const CompositionModel* comp) {
  switch (pad.mode) {
    case PadMode::Trigger: return "trigger";
    case PadMode::Flash: return "hold";
    case PadMode::Float: break;
  }
  if (t.kind == "tc") return "float";
  if (osc_kind(t)) {
    if (t.msgs.empty() && resolume_param_kind(t, comp) == ParamKind::Range) return "float";
    if (std::any_of(t.msgs.begin(), t.msgs.end(), is_range_msg)) return "float";
  }
  return "hold";
}

// The entries "msgs", "address", "args", "mode" and "upArgs" of a target with
// learned messages.
void learned_entry(json::Object& entry, const Pad& pad, const Target& t, const std::string& pad_mode) {
  json::Array msgs;
  for (const TargetMsg& m : t.msgs) {
    if (msgs.size() == kMaxLearned) break;
    if (m.address.empty() || m.address[0] != '/') continue;
    std::vector<OscArg> args = learned_press_args(m);
    std::optional<std::vector<OscArg>> up = learned_release_args(m);
    // Step and set messages send no release on a Trigger pad, as in build_target_presses, so their
    // mode becomes "trigger".
    if (pad.mode == PadMode::Trigger && (m.kind == "step" || m.kind == "set")) up.reset();
    // "hold" is chosen only when `up` has a value, which is what allows `*up` to be read below.
    std::string mode = pad.mode == PadMode::Float && is_range_msg(m) ? "float" : up ? "hold" : "trigger";
    json::Object o;
    o.set("address", m.address);
    o.set("args", osc_args_to_value(args));
    o.set("kind", m.kind);
    o.set("mode", mode);
    if (mode == "hold") o.set("upArgs", osc_args_to_value(*up));
    msgs.push_back(std::move(o));
  }
  if (!msgs.empty()) {
    const json::Object& first = msgs.front().as_object();
    entry.set("address", *first.find("address"));
    entry.set("args", *first.find("args"));
  }
  // A single message's own mode outranks the pad's: on a Flash pad, one message without a release
  // gives "trigger", though pad_mode is "hold".
  if (msgs.size() == 1) {
    const json::Object& only = msgs.front().as_object();
    entry.set("mode", *only.find("mode"));
    if (const json::Value* up = only.find("upArgs")) entry.set("upArgs", *up);
  } else {
    entry.set("mode", pad_mode);
  }
  // Moved last, because `first` and `only` above refer into this array.
  entry.set("msgs", std::move(msgs));
}

void plain_osc_entry(json::Object& entry, const Pad& pad, const Target& t, const std::string& pad_mode,
                     const Settings& settings, const TcState& tc, const CompositionModel* comp) {
  if (!t.address) {
    entry.set("mode", pad_mode);
    return;
  }
  entry.set("address", *t.address);
  std::vector<OscMessage> press = target_osc_messages(t, settings, tc, false);
  if (!press.empty()) entry.set("args", osc_args_to_value(press.front().args));
  if (pad_mode == "float") {
    entry.set("mode", "float");
    return;
  }
  // The composition lock is already held here, so this must be the variant that takes `comp`; the
  // locking one would lock the same mutex twice.
  std::vector<OscMessage> release = pad.mode == PadMode::Trigger ? build_target_presses(t, settings, tc, comp)
                                                                 : target_osc_messages(t, settings, tc, true);
  // The release decides the word, not pad_mode: a Trigger pad whose target still has release
  // messages is listed as "hold".
  if (!release.empty()) {
    entry.set("upArgs", osc_args_to_value(release.front().args));
    entry.set("mode", "hold");
  } else {
    entry.set("mode", "trigger");
  }
}

json::Value pad_entry(const Pad& pad, const Target& t, const Settings& settings, const TcState& tc,
                      const CompositionModel* comp) {
  json::Object entry;
  entry.set("key", t.key);
  entry.set("name", t.name.empty() ? pad.name : pad.name + " \u00b7 " + t.name);
  entry.set("color", pad.color);
  const std::string mode = pad_mode_of(pad, t, comp);
  if (t.kind == "tc") {
    entry.set("cueId", t.cueId ? json::Value(*t.cueId) : json::Value());
    entry.set("mode", mode);
  } else if (osc_kind(t) && !t.msgs.empty()) {
    learned_entry(entry, pad, t, mode);
  } else if (osc_kind(t)) {
    plain_osc_entry(entry, pad, t, mode, settings, tc, comp);
  } else {
    entry.set("mode", mode);
  }
  if (osc_kind(t)) {
    const bool blank_host = trim_unicode(t.host).empty();
    // Written only when the target overrides the host or the port; the missing half comes from the
    // settings' endpoint. A blank host with port 7001 gives the endpoint's host and 7001.
    if (!blank_host || t.port != 0) {
      const OscEndpoint dest = resolume_osc_endpoint(settings, tc.outs);
      entry.set("host", blank_host ? dest.host : std::string(trim_unicode(t.host)));
      entry.set("port", t.port != 0 ? t.port : dest.port);
    }
  }
  // Every branch above sets "mode", so the result of find is used without a null test.
  bool has_float = entry.find("mode")->as_string() == "float";
  if (const json::Value* msgs = entry.find("msgs"))
    for (const json::Value& m : msgs->as_array()) has_float |= m.as_object().find("mode")->as_string() == "float";
  if (has_float) {
    const double from = std::clamp(pad.floatFrom, 0.0f, 1.0f);
    const double to = std::clamp(pad.floatTo, 0.0f, 1.0f);
    entry.set("kf", json::Array{json::Object{{"t", 0.0}, {"v", from}}, json::Object{{"t", 1.0}, {"v", to}}});
  }
  return entry;
}

}  // namespace

json::Value build_pad_presses(EngineState& engine) {
  const TcState tc = engine.tc.copy();
  const Settings settings = engine.settings.copy();
  json::Array pads;
  std::string midi_port;
  {
    // Lock order is library, composition, then midi_status further down; code that nests these
    // locks must keep it or risk a deadlock.
    auto lib = engine.library.lock();
    auto comp_guard = engine.composition.lock();
    const CompositionModel* comp = comp_guard->has_value() ? &**comp_guard : nullptr;
    std::set<std::string> seen;
    auto take = [&](const Pad& pad, const Target& t) {
      // The first target with a key wins, and later ones sharing it are left out. Empty keys are
      // dropped before they reach the set.
      if (t.key.empty() || !seen.insert(t.key).second) return;
      pads.push_back(pad_entry(pad, t, settings, tc, comp));
    };
    for (const auto& [id, song] : *lib) {
      for (const Pad& pad : song.doc.pads) {
        for (const Target& t : pad.targets) take(pad, t);
        for (const Swap& w : pad.swaps)
          for (const Target& t : w.targets) take(pad, t);
      }
    }
    engine.midi_status.with([&](const json::Value& m) {
      const json::Value* on = m.get("on");
      const json::Value* name = m.get("name");
      // The port stays an empty string unless "on" is true and "name" is a string.
      if (on && on->is_bool() && on->as_bool() && name && name->is_string()) midi_port = name->as_string();
    });
  }
  json::Array sync;
  if (settings.bpmSync.on) sync = {std::string(kTempoAddress), std::string(kTempoResyncAddress)};
  return json::Object{{"app", "Tavrik"}, {"midiPort", midi_port}, {"pads", std::move(pads)}, {"sync", std::move(sync)}};
}

}  // namespace tavrik
