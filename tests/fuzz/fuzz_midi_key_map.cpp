// Fuzzes the reader of the settings' MIDI key map, alone and inside a
// settings file: whatever it accepts writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "model/settings.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto keys = read_settings_keys_json(text)) {
    std::string out = "{";
    bool first = true;
    write_keys_json(out, first, *keys);
    out += "}";
    auto doc = json::parse(out);
    check(doc.ok());
    auto back = read_settings_keys_value(*doc->get("keys"));
    check(back.ok() && *back == *keys);
  }
  if (auto v = json::parse(text)) {
    auto by_value = read_settings_keys_value(*v);
    auto by_text = read_settings_keys_json(text);
    check(by_value.ok() == by_text.ok());
    if (by_value) check(*by_value == *by_text);
  }
  // The same map as the settings file holds it.
  const std::string file = "{\"keys\":" + std::string(text) + "}";
  if (auto s = read_settings_text(file)) {
    json::Result<std::string> written = write_settings_json(*s);
    if (written) check(read_settings_text(*written).value().keys == s->keys);
  }
  return 0;
}
