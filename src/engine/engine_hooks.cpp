#include "engine/engine_hooks.h"

#include "host/env.h"

namespace tavrik::engine {

Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

void register_engine_hooks(Hooks& h) {
  h.link_port = [] { return host::env_port("TAVRIK_TC_PORT", 47404); };
}

}  // namespace tavrik::engine
