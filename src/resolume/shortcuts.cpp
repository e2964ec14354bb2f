#include "resolume/shortcuts.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "resolume/settings_folder.h"
#include "resparam/xml_scan.h"
#include "text/trim.h"

namespace tavrik::resolume {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoPreset = "no MIDI preset is active in Resolume";

struct CountCache {
  std::mutex count_cache_mutex;
  std::uint64_t stamp = UINT64_MAX;  // so that the first call always builds
  std::uint64_t count = 0;
};

CountCache& count_cache() {
  static auto* c = new CountCache;
  return *c;
}

bool has_xml_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  return ext.size() == 3 && (ext[0] | 0x20) == 'x' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'l';
}

std::vector<fs::path> preset_files() {
  std::vector<fs::path> out;
  for (const fs::path& dir : resolume_pref_dirs())
    for (const char* kind : {"MIDI", "Keyboard", "OSC", "DMX"}) {
      std::error_code ec;
      fs::directory_iterator it(dir / "Shortcuts" / kind, ec), end;
      for (; !ec && it != end; it.increment(ec))
        if (has_xml_extension(it->path())) out.push_back(it->path());
    }
  return out;
}

std::uint64_t presets_stamp(const std::vector<fs::path>& files) {
  std::uint64_t latest = 0;
  for (const fs::path& f : files) latest = std::max(latest, modified_seconds(f).value_or(0));
  return latest ^ files.size();
}

}  // namespace

ActiveMidiPreset read_midi_shortcuts() {
  std::optional<std::string> error;
  for (const fs::path& dir : resolume_pref_dirs()) {
    json::Result<std::string> active = read_settings_text(dir / "Shortcuts" / "activePresets.xml");
    if (!active) continue;
    const std::vector<std::string_view> managers = xml_find_element(*active, "ShortcutPresetManager");
    const XmlAttributes attrs = managers.empty() ? XmlAttributes{} : xml_attributes(managers.front());
    const std::string* preset = xml_attr(attrs, "MidiShortcutPreset");
    // The name becomes a file name: one that could leave the preset folder is no preset.
    if (!preset || !usable_preset_name(*preset)) {
      error = kNoPreset;
      continue;
    }
    ActiveMidiPreset out;
    out.preset = *preset;
    const fs::path file = dir / "Shortcuts" / "MIDI" / (*preset + ".xml");
    out.file = file.string();
    out.app = folder_app_name(dir);
    if (json::Result<std::string> midi = read_settings_text(dir / "Preferences" / "midi.xml"))
      out.inputs = midi_inputs_in(*midi);
    json::Result<std::string> text = read_settings_text(file);
    if (!text) {
      error = out.file + ": " + text.error();
      continue;
    }
    out.modified = modified_seconds(file).value_or(0);
    out.shortcuts = midi_shortcuts_in(*text);
    return out;
  }
  ActiveMidiPreset empty;
  empty.error = std::move(error);
  return empty;
}

std::uint64_t scan_shortcut_presets() {
  const std::vector<fs::path> files = preset_files();
  const std::uint64_t stamp = presets_stamp(files);
  CountCache& c = count_cache();
  {
    std::lock_guard lock(c.count_cache_mutex);
    if (c.stamp == stamp) return c.count;
  }
  ShortcutCatalogue catalogue;
  for (const fs::path& f : files)
    if (json::Result<std::string> text = read_settings_text(f)) add_catalogue_entries(*text, catalogue);
  const std::uint64_t count = catalogue.size();
  publish_shortcut_catalogue(std::move(catalogue));
  std::lock_guard lock(c.count_cache_mutex);
  c.stamp = stamp;
  c.count = count;
  return count;
}

void shortcut_catalogue_thread() { scan_shortcut_presets(); }

}  // namespace tavrik::resolume
