#pragma once
// Services of other modules (Resolume's parameter model and preferences, the
// MIDI output, the schedule, the Tollix pads push) that the engine calls.
// Setup installs them once, before the engine is used from other threads.
// While a service is not installed: parameter kinds are unknown, Resolume's
// preferences give nothing, and the other calls do nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/page_values.h"
#include "model/settings.h"

namespace tavrik {

class EngineState;

struct EngineServices {
  // The kind of the parameter found from the address pattern alone.
  ParamKind (*lookup_param_kind)(std::string_view address) = nullptr;
  // The kind of the parameter that the recogniser finds for the address in
  // `comp` (none: without a composition).
  ParamKind (*classify_param_kind)(std::string_view address, const CompositionModel* comp) = nullptr;
  // Resolume's preference summary.
  ResolumePrefs (*read_resolume_prefs)() = nullptr;
  // Reopens the MIDI output for `settings`.
  void (*open_midi_out)(EngineState& engine, const Settings& settings) = nullptr;
  // Rebuilds and publishes the firing schedule.
  void (*rebuild_schedule)(EngineState& engine) = nullptr;
  // Sends the current song's pads to Tollix in the background.
  void (*push_pads_to_tc)(EngineState& engine) = nullptr;
  // Starts the background lookup of a destination's host name when it is not
  // cached yet; the schedule calls it so that the firing side finds it resolved.
  void (*resolve_target_addr)(const std::string& host, std::uint16_t port) = nullptr;
};

// `services` must live until the process ends; null restores the defaults.
void install_engine_services(const EngineServices* services);

ParamKind lookup_param_kind(std::string_view address);
ParamKind classify_param_kind(std::string_view address, const CompositionModel* comp);
ResolumePrefs read_resolume_prefs();
void open_midi_out(EngineState& engine, const Settings& settings);
void rebuild_schedule(EngineState& engine);
void push_pads_to_tc(EngineState& engine);
void warm_target_addr(const std::string& host, std::uint16_t port);

}  // namespace tavrik
