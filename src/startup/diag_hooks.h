#pragma once
// Fills the console modes with the diagnostics of this build.

namespace tavrik::startup {

void register_diagnostics();

}  // namespace tavrik::startup
