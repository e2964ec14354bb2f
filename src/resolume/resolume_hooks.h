#pragma once
// What the engine and start-up take from the Resolume module.
namespace tavrik {
struct EngineServices;
}
namespace tavrik::lifecycle {
struct Hooks;
}

namespace tavrik::resolume {

// Fills in the Resolume entries of the start-up hooks and the engine services.
void register_resolume_hooks(lifecycle::Hooks& hooks, EngineServices& services);

}  // namespace tavrik::resolume
