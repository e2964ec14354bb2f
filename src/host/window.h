#pragma once
// The windowed side of the framework: GTK, the web view and the dialogs.
// Loop thread only.
#include <string>
#include <string_view>

#include "host/call.h"
#include "host/framework.h"

namespace tavrik::host::window {

// The window's page comes from this origin, the same at every start, so the
// page's storage outlives the page server's ephemeral port.
inline constexpr const char* kPageOrigin = "tavrik://app";

bool init();  // false when no display can be opened
// Serves `assets` under kPageOrigin and keeps the web views' data in
// `data_dir`/webview. Before the first open.
void serve_assets(const AssetTable* assets, const std::string& data_dir);
void open(const WindowConfig& cfg, const std::string& url);
void show(std::string_view label);
[[noreturn]] void run();
// Answers one "dialog:" call with a native dialog.
void dialog(Call call);
// Answers "window:size" ({w, h} in logical px and the scale factor) and
// "window:zoom" {zoom} (the web view's zoom) for the main window.
void host_call(Call call);

}  // namespace tavrik::host::window
