#include "resolume/shortcuts.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "resolume/settings_folder.h"
#include "resparam/xml_scan.h"
#include "text/trim.h"

namespace tavrik::resolume {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoPreset = "no MIDI preset is active in Resolume";

// The count of the last catalogue built. Its lock is held through a scan, so
// one scan runs at a time and a caller that comes meanwhile (the start-up
// thread, `resolume_prefs`, the composition's polling) waits for its count
// rather than reading every file again.
struct CountCache {
  std::mutex preset_scan_mutex;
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


// What tells a file's versions apart without opening it. Taken before the
// file is read, so a change during the read shows at the next look.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {true, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

struct StampedFile {
  fs::path path;
  FileStamp stamp;
};

bool unchanged(const std::vector<StampedFile>& files) {
  for (const StampedFile& f : files)
    if (file_stamp(f.path) != f.stamp) return false;
  return true;
}

// The active preset as last read, with every file (present or not) that the
// read looked at: a control change costs a few stat calls, not three reads.
struct CachedPreset {
  std::vector<fs::path> dirs;
  std::vector<StampedFile> read;
  ActiveMidiPreset preset;
};

struct PresetCache {
  std::mutex preset_cache_mutex;
  std::optional<CachedPreset> last;
};

PresetCache& preset_cache() {
  static auto* c = new PresetCache;
  return *c;
}

json::Result<std::string> read_stamped(const fs::path& path, std::vector<StampedFile>& read) {
  read.push_back({path, file_stamp(path)});
  return read_settings_text(path);
}

ActiveMidiPreset read_active_preset(const std::vector<fs::path>& dirs, std::vector<StampedFile>& read) {
  std::optional<std::string> error;
  for (const fs::path& dir : dirs) {
    json::Result<std::string> active = read_stamped(dir / "Shortcuts" / "activePresets.xml", read);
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
    if (json::Result<std::string> midi = read_stamped(dir / "Preferences" / "midi.xml", read))
      out.inputs = midi_inputs_in(*midi);
    json::Result<std::string> text = read_stamped(file, read);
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

}  // namespace

ActiveMidiPreset read_midi_shortcuts() {
  const std::vector<fs::path> dirs = resolume_pref_dirs();
  PresetCache& c = preset_cache();
  {
    std::lock_guard lock(c.preset_cache_mutex);
    if (c.last && c.last->dirs == dirs && unchanged(c.last->read)) return c.last->preset;
  }
  std::vector<StampedFile> read;
  ActiveMidiPreset preset = read_active_preset(dirs, read);
  std::lock_guard lock(c.preset_cache_mutex);
  c.last = CachedPreset{dirs, std::move(read), preset};
  return preset;
}

std::uint64_t scan_shortcut_presets() {
  CountCache& c = count_cache();
  std::lock_guard lock(c.preset_scan_mutex);
  // Listed under the lock: a caller that waited sees the files as the scan
  // before it left them, and takes its count when nothing changed since.
  const std::vector<fs::path> files = preset_files();
  const std::uint64_t stamp = presets_stamp(files);
  if (c.stamp == stamp) return c.count;
  ShortcutCatalogue catalogue;
  for (const fs::path& f : files)
    if (json::Result<std::string> text = read_settings_text(f)) add_catalogue_entries(*text, catalogue);
  const std::uint64_t count = catalogue.size();
  publish_shortcut_catalogue(std::move(catalogue));
  c.stamp = stamp;
  c.count = count;
  return count;
}

void shortcut_catalogue_thread() { scan_shortcut_presets(); }

}  // namespace tavrik::resolume
