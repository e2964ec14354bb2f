#pragma once
// Our desktop application framework: one loop thread, the page server, the
// window (or headless mode), the dialogs and the task runtime.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "host/assets.h"
#include "host/call.h"

namespace tavrik::host {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // asset path the window opens
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::string icon;  // asset path of the window's icon, an SVG; empty for none
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  const AssetTable* assets = nullptr;
  // Where the window keeps its web view's data (storage, caches).
  std::string data_dir;
};

// True when the call was taken (and will be answered by the handler).
using CommandHandler = bool (*)(Call& call);
// How an HTTP call of the command waits its turn (see server::Config::turn_of).
using CallTurns = CallTurn (*)(std::string_view cmd);
// Told a page connection's number as it opens or once it has closed (see server::Config).
using PageHook = void (*)(std::uint64_t page);
enum class RunEvent { Ready, Exit };
using SetupHook = std::function<void(App& app)>;
using RunCallback = std::function<void(App& app, RunEvent ev)>;

class Builder {
 public:
  // Registers the dialog facility: "dialog:open", "dialog:save",
  // "dialog:message" and "dialog:confirm".
  Builder& dialogs();
  Builder& invoke_handler(CommandHandler h);
  Builder& call_turns(CallTurns turn_of);
  Builder& setup(SetupHook hook);
  Builder& page_hooks(PageHook opened, PageHook closed);
  // Builds the application: chooses window or headless mode, runs the setup
  // hook on this (the loop) thread, opens the page server, creates the window.
  // Returns the error text on failure.
  std::optional<std::string> build(AppContext ctx);
  // Runs the loop on this thread; the process ends from within it.
  [[noreturn]] void run(RunCallback cb);

 private:
  bool dialogs_ = false;
  CommandHandler handler_ = nullptr;
  CallTurns call_turns_ = nullptr;
  SetupHook setup_;
  PageHook page_opened_ = nullptr;
  PageHook page_closed_ = nullptr;
};

}  // namespace tavrik::host
