#pragma once
// What the engine needs of the application framework.
#include <string>
#include <string_view>

#include "json/value.h"

namespace tavrik {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with its payload to every page.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Sends a payload already written as JSON text, for payloads whose members
  // keep their record order. By default the text is parsed and sent by emit.
  virtual void emit_text(std::string_view event, std::string payload_json);
  // Unminimises, shows and focuses the window "main", when there is one.
  virtual void show_main_window() = 0;
};

}  // namespace tavrik
