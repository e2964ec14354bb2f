/*
 * Passes engine calls on to functions that other modules supply in one table, reached through an
 * atomic pointer. Each wrapper checks the table and its own entry, and gives a neutral result or
 * does nothing when either is null.
 */
#include "engine/services.h"

#include <atomic>

namespace tavrik {

namespace {
std::atomic<const EngineServices*> g_services{nullptr};
// Pairs with the release store in install_engine_services: a thread that sees the pointer also
// sees the table's fields as filled in before it.
const EngineServices* services() { return g_services.load(std::memory_order_acquire); }
}  // namespace

void install_engine_services(const EngineServices* s) { g_services.store(s, std::memory_order_release); }

ParamKind lookup_param_kind(std::string_view address) {
  // Loaded once per call, so the check and the call use the same table even if another is
  // installed in between.
  const EngineServices* s = services();
  return s && s->lookup_param_kind ? s->lookup_param_kind(address) : ParamKind::Unknown;
}

ParamKind classify_param_kind(std::string_view address, const CompositionModel* comp) {
  const EngineServices* s = services();
  return s && s->classify_param_kind ? s->classify_param_kind(address, comp) : ParamKind::Unknown;
}

ResolumePrefs read_resolume_prefs() {
  const EngineServices* s = services();
  return s && s->read_resolume_prefs ? s->read_resolume_prefs() : ResolumePrefs{};
}

void open_midi_out(EngineState& engine, const Settings& settings) {
  const EngineServices* s = services();
  if (s && s->open_midi_out) s->open_midi_out(engine, settings);
}

void rebuild_schedule(EngineState& engine) {
  const EngineServices* s = services();
  if (s && s->rebuild_schedule) s->rebuild_schedule(engine);
}

void push_pads_to_tc(EngineState& engine) {
  const EngineServices* s = services();
  if (s && s->push_pads_to_tc) s->push_pads_to_tc(engine);
}

void warm_target_addr(const std::string& host, std::uint16_t port) {
  const EngineServices* s = services();
  if (s && s->resolve_target_addr) s->resolve_target_addr(host, port);
}

}  // namespace tavrik
