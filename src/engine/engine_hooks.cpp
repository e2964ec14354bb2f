#include "engine/engine_hooks.h"

#include "engine/engine_setup.h"
#include "host/env.h"

namespace tavrik::lifecycle {

Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

void register_engine_hooks(Hooks& h) {
  register_core_hooks(h);
  h.link_port = [] { return host::env_port("TAVRIK_TC_PORT", 47404); };
}

}  // namespace tavrik::lifecycle
