#pragma once
// The setup hook and the exit sequence.
#include <filesystem>

#include "host/framework.h"

namespace tavrik::startup {

void setup_hook(host::App& app);
void on_exit(host::App& app, host::RunEvent ev);

// The data directory chosen by setup (empty before it has run).
const std::filesystem::path& data_dir();

// The hello datagram of the Tollix link.
std::string hello_text();

}  // namespace tavrik::startup
