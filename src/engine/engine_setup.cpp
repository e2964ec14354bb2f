#include "engine/engine_setup.h"

#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/settings_store.h"
#include "engine/slots.h"
#include "host/app.h"
#include "json/write.h"

namespace tavrik::lifecycle {

namespace {

// The engine's view of the framework's application handle.
class HostAppHandle final : public AppHandle {
 public:
  explicit HostAppHandle(host::App& app) : app_(app) {}
  void emit(std::string_view event, const json::Value& payload) override { app_.emit(event, json::to_text(payload)); }
  void emit_text(std::string_view event, std::string payload_json) override { app_.emit(event, std::move(payload_json)); }
  void show_main_window() override { app_.show_window("main"); }

 private:
  host::App& app_;
};

}  // namespace

void register_core_hooks(Hooks& h) {
  h.build_engine = [](const std::filesystem::path& data_dir, host::App& app) {
    auto state = std::make_shared<EngineState>(data_dir, load_start_settings(data_dir));
    auto handle = std::make_shared<HostAppHandle>(app);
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
