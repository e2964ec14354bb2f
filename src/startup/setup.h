#pragma once
// The setup hook and the exit sequence.
#include <string>

#include "host/framework.h"

namespace tavrik::startup {

void setup_hook(host::App& app);
void on_exit(host::App& app, host::RunEvent ev);

// The hello datagram of the Tollix link.
std::string hello_text();

}  // namespace tavrik::startup
