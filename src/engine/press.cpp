/*
 * Turns a pad and one of its targets into the messages for press and release, plus a hold time
 * and, for Float pads, a ramp. The pad's mode picks the branch in build_presses_for_pad. The raw
 * messages come from target_osc_messages, and the composition model tells which of them address a
 * range or a choice. That model sits behind a lock, taken here only for short calls.
 */
#include "engine/press.h"

#include <algorithm>

#include "engine/engine_state.h"
#include "engine/services.h"

namespace tavrik {

namespace {

// With learned messages, only those sharing the address decide and the parameter's kind is not
// asked. Otherwise a "tc" target is judged by each message's address, any other target as a whole.
bool is_range_message(const OscMessage& m, const Target& t, const CompositionModel* comp) {
  if (!t.msgs.empty()) {
    for (const TargetMsg& learned : t.msgs) {
      if (learned.address == m.address && is_range_msg(learned)) return true;
    }
    return false;
  }
  if (t.kind == "tc") return classify_param_kind(m.address, comp) == ParamKind::Range;
  return resolume_param_kind(t, comp) == ParamKind::Range;
}

// A cue id that is not in the list counts as no hold cue.
bool is_hold_cue(const Target& t, const TcState& tc) {
  if (t.kind != "tc" || !t.cueId) return false;
  return std::any_of(tc.cues.begin(), tc.cues.end(),
                     [&](const TcCue& c) { return c.id == *t.cueId && c.mode == "hold"; });
}

OscMessage with_float(OscMessage m, float v) {
  m.args = {OscArg{"float", json::Value(v)}};
  return m;
}

}  // namespace

std::uint32_t clamp_hold(std::uint32_t ms) { return std::clamp(ms, kMinHoldMs, kMaxHoldMs); }

// A "tc" target gives nothing here, and neither does a plain target that sets a choice. For
// learned targets, release messages are dropped by address wherever a step or set message uses
// that address.
std::vector<OscMessage> build_target_presses(const Target& target, const Settings& settings, const TcState& tc,
                                             const CompositionModel* comp) {
  if (target.kind == "tc") return {};
  bool choice = target.msgs.empty() && resolume_param_kind(target, comp) == ParamKind::Choice;
  std::vector<OscMessage> release = target_osc_messages(target, settings, tc, true);
  if (target.msgs.empty()) {
    if (choice) release.clear();
    return release;
  }
  std::erase_if(release, [&](const OscMessage& m) {
    return std::any_of(target.msgs.begin(), target.msgs.end(), [&](const TargetMsg& learned) {
      return learned.address == m.address && (learned.kind == "step" || learned.kind == "set");
    });
  });
  return release;
}

// Calling this with the composition lock held would lock the same mutex twice.
std::vector<OscMessage> build_target_presses_locked(EngineState& engine, const Target& target,
                                                    const Settings& settings, const TcState& tc) {
  return engine.composition.with([&](const std::optional<CompositionModel>& comp) {
    return build_target_presses(target, settings, tc, comp ? &*comp : nullptr);
  });
}

ScheduledPress build_presses_for_pad(EngineState& engine, const Pad& pad, const Target& target,
                                     const Settings& settings, const TcState& tc, std::uint32_t hold_ms) {
  ScheduledPress sp;
  sp.label = target.name.empty() ? pad.name : pad.name + " \u2192 " + target.name;
  switch (pad.mode) {
    case PadMode::Trigger:
      sp.press = target_osc_messages(target, settings, tc, false);
      // build_target_presses is empty for "tc" targets, so a hold cue's release has to be fetched
      // directly.
      sp.release = is_hold_cue(target, tc) ? target_osc_messages(target, settings, tc, true)
                                           : build_target_presses_locked(engine, target, settings, tc);
      // A Trigger pad ignores `hold_ms`.
      sp.holdMs = 60;
      break;
    case PadMode::Flash:
      sp.press = target_osc_messages(target, settings, tc, false);
      sp.release = target_osc_messages(target, settings, tc, true);
      sp.holdMs = clamp_hold(hold_ms);
      break;
    case PadMode::Float: {
      std::vector<OscMessage> press = target_osc_messages(target, settings, tc, false);
      std::vector<OscMessage> release = target_osc_messages(target, settings, tc, true);
      std::vector<OscMessage> ramp, plain;
      engine.composition.with([&](const std::optional<CompositionModel>& c) {
        const CompositionModel* comp = c ? &*c : nullptr;
        for (OscMessage& m : press) {
          if (is_range_message(m, target, comp))
            ramp.push_back(with_float(std::move(m), 0.0f));
          else
            plain.push_back(std::move(m));
        }
        // Range releases are dropped because the ramp's end value is sent in their place.
        std::erase_if(release, [&](const OscMessage& m) { return is_range_message(m, target, comp); });
      });
      float from = std::clamp(pad.floatFrom, 0.0f, 1.0f);
      float to = std::clamp(pad.floatTo, 0.0f, 1.0f);
      // With from 1 and to 0, the press sends 1.0 and the release 0.0, ahead of the plain messages
      // in both lists.
      for (const OscMessage& m : ramp) sp.press.push_back(with_float(m, from));
      sp.press.insert(sp.press.end(), plain.begin(), plain.end());
      for (const OscMessage& m : ramp) sp.release.push_back(with_float(m, to));
      sp.release.insert(sp.release.end(), release.begin(), release.end());
      // Moved only after both loops have read it. Without range messages no ramp is set, and the
      // pad acts like Flash.
      if (!ramp.empty()) sp.ramp = FloatRamp{std::move(ramp), from, to};
      sp.holdMs = clamp_hold(hold_ms);
      break;
    }
  }
  sp.key = target.key;
  sp.pad = pad.name;
  sp.color = pad.color;
  sp.velocity = 127;
  return sp;
}

}  // namespace tavrik
