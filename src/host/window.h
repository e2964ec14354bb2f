#pragma once
// The windowed side of the framework: GTK, the web view and the dialogs.
// Loop thread only.
#include <string>
#include <string_view>

#include "host/call.h"
#include "host/framework.h"

namespace tavrik::host::window {

bool init();  // false when no display can be opened
void open(const WindowConfig& cfg, const std::string& url);
void show(std::string_view label);
[[noreturn]] void run();
// Answers one "dialog:" call with a native dialog.
void dialog(Call call);

}  // namespace tavrik::host::window
