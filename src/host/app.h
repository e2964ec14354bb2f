#pragma once
// The application handle: what commands, the engine and its threads may ask of
// the framework. Every member is safe to call from any thread.
#include <string>
#include <string_view>

namespace tavrik::host {

class App {
 public:
  // Sends an event to every page; `payload_json` is compact JSON text. Never blocks.
  void emit(std::string_view event, std::string payload_json);
  // Runs the exit sequence on the loop thread, then ends the process with `code`.
  void request_exit(int code);
  // Unminimises, shows and focuses the window labelled `label`, if there is one.
  void show_window(std::string_view label);
  // True when there is no window and the page is served to any browser.
  bool headless() const;
};

// The one application handle of the process.
App& app();

}  // namespace tavrik::host
