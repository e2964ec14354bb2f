#pragma once
// Process start: console switches, the single-instance guard and the application.
#include "host/assets.h"

namespace tavrik::startup {

// The process entry: console modes, the single-instance guard, then the
// application, whose loop owns the main thread until the process ends.
[[noreturn]] void app_main(int argc, char** argv, const host::AssetTable& assets);

}  // namespace tavrik::startup
