// Fuzzes the scanner of Resolume's settings and preset files: on any bytes it
// must end, stay inside the text, and give only shortcuts, catalogue keys and
// ports that keep their stated rules. Grown inputs (the text repeated, and
// repeated inside one tag and one attribute value) cost time and memory in
// proportion to their size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resparam/prefs_text.h"
#include "resparam/shortcut_blocks.h"
#include "resparam/xml_scan.h"
#include "growth.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void read_all(std::string_view text) {
  using namespace tavrik;
  for (std::string_view el : xml_find_element(text, "Input")) (void)xml_attributes(el);
  (void)midi_shortcuts_in(text);
  ShortcutCatalogue cat;
  add_catalogue_entries(text, cat);
  (void)resolume_prefs_from_texts(text, text);
}

void check_large(std::string_view text) {
  if (text.empty() || !tavrik::fuzz::grow_this(text)) return;
  using tavrik::fuzz::repeated;
  const auto reader = [](const std::string& t) { read_all(t); };
  struct Shape {
    std::string_view open, close;
  };
  for (const Shape& s : {Shape{"", ""}, Shape{"<Input ", "/>"}, Shape{"<Input v='", "'/>"}})
    tavrik::fuzz::check_growth(text, 16 << 10, [&](std::size_t n) { return repeated(s.open, text, "", n, s.close); },
                               reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_large(text);
  for (std::string_view tag : {"Input", "Shortcut", "device", ""}) {
    for (std::string_view el : xml_find_element(text, tag)) {
      check(inside(el, text));
      check(el.find('>') == std::string_view::npos);
      for (const auto& [name, value] : xml_attributes(el)) {
        check(!name.empty());
        check(value.size() <= el.size());
      }
    }
  }
  for (const MidiShortcut& s : midi_shortcuts_in(text)) {
    check(!s.path.empty() && s.path[0] == '/');
    check(s.channel >= 1 && s.channel <= 16 && s.number <= 127);
  }
  ShortcutCatalogue cat;
  add_catalogue_entries(text, cat);
  for (const auto& [key, entry] : cat) {
    check(!key.empty() && key[0] == '/' && key.find('*') == std::string::npos);
    for (char c : key) check(c < 'A' || c > 'Z');
    check(entry.kind != ParamKind::Unknown);
  }
  for (const std::string& input : midi_inputs_in(text)) check(!input.empty());
  const std::size_t half = size / 2;
  const ResolumePrefs p = resolume_prefs_from_texts(text.substr(0, half), text.substr(half));
  check(p.app.empty());
  return 0;
}
