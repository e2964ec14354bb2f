#pragma once
// The setup hook and the exit sequence.
#include <filesystem>

#include "host/framework.h"

namespace tavrik::startup {

void setup_hook(host::App& app);
void on_exit(host::App& app, host::RunEvent ev);

// The data directory chosen by setup (empty before it has run).
const std::filesystem::path& data_dir();

// The data directory rule: TAVRIK_DATA_DIR when set and UTF-8, else the
// per-user data folder joined with the identifier, else temp + "Tavrik".
std::filesystem::path resolve_data_dir();

// The hello datagram of the Tollix link.
std::string hello_text();

}  // namespace tavrik::startup
