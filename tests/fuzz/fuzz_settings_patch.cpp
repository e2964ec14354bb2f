// Fuzzes the settings patch: any JSON value put over the settings gives
// settings that write and read back as they are, keep their key map, and
// come out the same when the same patch is put over them again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  auto patch = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!patch) return 0;
  Settings current = default_settings();
  current.keys = {{"song/pad/t1", "n:1:60"}};
  const Settings next = apply_settings_patch(current, *patch);
  check(next.keys == current.keys);
  json::Result<std::string> text = write_settings_json(next);
  if (!text) return 0;
  json::Result<Settings> again = read_settings_text(*text);
  check(again.ok());
  check(write_settings_json(*again).value() == *text);
  check(write_settings_json(apply_settings_patch(next, *patch)).value() == *text);
  return 0;
}
