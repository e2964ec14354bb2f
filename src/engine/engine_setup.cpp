/*
 * Supplies the start-up step that turns stored settings into the published engine, and the exit
 * step that raises the stems and fire quit flags.
 */
#include "engine/engine_setup.h"

#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/key_sweep.h"
#include "engine/settings_store.h"
#include "engine/slots.h"
#include "model/file_io.h"

namespace tavrik::lifecycle {

Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

void register_core_hooks(Hooks& h) {
  h.build_engine = [](const std::filesystem::path& data_dir, std::shared_ptr<AppHandle> handle) {
    Settings settings = load_start_settings(data_dir);
    // Must come before the settings are moved into the state on the next statement.
    const std::size_t keys_back = sweep_unheld_keys(data_dir, settings.keys);
    auto state = std::make_shared<EngineState>(data_dir, std::move(settings));
    if (keys_back > 0) {
      tavrik_log(std::to_string(keys_back) + " MIDI keys that no stored song holds are free again");
      // Saved only when keys were freed, so an ordinary start does not rewrite the settings here.
      save_settings(*state);
    }
    state->app.set(handle);
    app_handle_slot().set(handle);
    // Published last, so whoever gets the engine from the cell finds its application handle
    // already set.
    publish_engine(std::move(state));
  };
  h.set_quit_flags = [] {
    stems_cancel().store(true);
    fire_quit().store(true);
  };
}

}  // namespace tavrik::lifecycle
