#include "engine/engine_setup.h"

#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/settings_store.h"
#include "engine/slots.h"

namespace tavrik::lifecycle {

Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

void register_core_hooks(Hooks& h) {
  h.build_engine = [](const std::filesystem::path& data_dir, std::shared_ptr<AppHandle> handle) {
    auto state = std::make_shared<EngineState>(data_dir, load_start_settings(data_dir));
    state->app.set(handle);
    app_handle_slot().set(handle);
    publish_engine(std::move(state));
  };
  h.set_quit_flags = [] {
    stems_cancel().store(true);
    fire_quit().store(true);
  };
}

}  // namespace tavrik::lifecycle
