/*
 * Loads, patches and saves the engine's settings; a patch reaches the MIDI output, schedule and
 * pads only after its save succeeds.
 */
#include "engine/settings_store.h"

#include <mutex>

#include "engine/engine_state.h"
#include "engine/services.h"
#include "engine/slots.h"
#include "host/file_write.h"

namespace tavrik {

std::filesystem::path settings_file_path(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

Settings load_start_settings(const std::filesystem::path& data_dir) {
  return load_settings_file(settings_file_path(data_dir));
}

std::optional<std::string> save_settings(EngineState& engine) {
  // Locked before the copy is taken, so an older copy cannot be written over a newer one.
  std::lock_guard<std::mutex> save(settings_save_lock());
  Settings copy = engine.settings.copy();
  return write_settings_file(settings_file_path(engine.data_dir), copy, atomic_file_writer());
}

json::Result<json::Value> set_settings(EngineState& engine, const json::Value& patch) {
  Settings before, after;
  // Both copies are taken in the same call as the change, so they differ by this patch alone.
  engine.settings.with([&](Settings& s) {
    before = s;
    s = apply_settings_patch(s, patch);
    after = s;
  });
  if (std::optional<std::string> err = save_settings(engine)) {
    // A change made meanwhile by another caller is that caller's to keep.
    engine.settings.with([&](Settings& s) {
      if (s == after) s = before;
    });
    return json::Result<json::Value>::failure(*err);
  }
  if (before.midiOut != after.midiOut || before.midiPort != after.midiPort) open_midi_out(engine, after);
  // Runs outside settings.with, because the rebuild reads the settings through it again.
  rebuild_schedule(engine);
  push_pads_to_tc(engine);
  engine.mark_changed();
  return settings_to_value(after);
}

}  // namespace tavrik
