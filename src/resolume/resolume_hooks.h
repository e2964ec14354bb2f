#pragma once
// What the engine and start-up take from the Resolume module.
#include <memory>

namespace tavrik {
class EngineState;
struct EngineServices;
}
namespace tavrik::lifecycle {
struct Hooks;
}

namespace tavrik::resolume {

// Fills in the Resolume entries of the start-up hooks and the engine services.
void register_resolume_hooks(lifecycle::Hooks& hooks, EngineServices& services);

// Starts "tavrik-resolume", the status poller; false (and said on standard
// error) when it cannot.
bool start_resolume_poller(std::shared_ptr<EngineState> engine);

}  // namespace tavrik::resolume
