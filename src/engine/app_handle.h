#pragma once
// What the engine needs of the application framework.
#include <string_view>

#include "json/value.h"

namespace tavrik {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with its payload to every page.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Unminimises, shows and focuses the window "main", when there is one.
  virtual void show_main_window() = 0;
};

}  // namespace tavrik
