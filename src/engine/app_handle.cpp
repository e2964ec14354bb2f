/*
 * By default, a payload given as text is parsed and passed to emit; text that does not parse is
 * dropped silently.
 */
#include "engine/app_handle.h"

#include "json/json.h"

namespace tavrik {

void AppHandle::emit_text(std::string_view event, std::string payload_json) {
  auto v = json::parse(payload_json);
  if (v) emit(event, *v);
}

}  // namespace tavrik
