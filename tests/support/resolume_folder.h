#pragma once
// A Resolume settings folder for the tests: osc.xml, server.xml, midi.xml,
// activePresets.xml and shortcut preset files in a temporary folder, named by
// TAVRIK_RESOLUME_DIR while the object lives.
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tavrik::test {

class ResolumeFolder {
 public:
  explicit ResolumeFolder(std::string_view app = "Resolume Arena") : root_(dir_.path() / std::string(app)) {
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("TAVRIK_RESOLUME_DIR")) saved_ = old;
    ::setenv("TAVRIK_RESOLUME_DIR", root_.c_str(), 1);
  }
  ~ResolumeFolder() {
    if (saved_)
      ::setenv("TAVRIK_RESOLUME_DIR", saved_->c_str(), 1);
    else
      ::unsetenv("TAVRIK_RESOLUME_DIR");
  }
  ResolumeFolder(const ResolumeFolder&) = delete;
  ResolumeFolder& operator=(const ResolumeFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Each file written gets a modification time never used before in this
  // process, so that the readers' time stamps see every write as a change.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view text) const {
    const std::filesystem::path p = root_ / rel;
    write_file(p, text);
    touch(rel, fresh_seconds());
    return p;
  }
  std::filesystem::path osc(std::string_view xml) const { return write("Preferences/osc.xml", xml); }
  std::filesystem::path server(std::string_view xml) const { return write("Preferences/server.xml", xml); }
  std::filesystem::path midi(std::string_view xml) const { return write("Preferences/midi.xml", xml); }
  std::filesystem::path active_preset(std::string_view name) const {
    return write("Shortcuts/activePresets.xml",
                 "<ShortcutPresetManager MidiShortcutPreset=\"" + std::string(name) + "\"/>");
  }
  // A preset file of `kind` ("MIDI", "Keyboard", "OSC", "DMX") holding `shortcuts`.
  std::filesystem::path preset(std::string_view kind, std::string_view file, std::string_view shortcuts) const {
    return write(std::filesystem::path("Shortcuts") / std::string(kind) / std::string(file),
                 "<ShortcutPreset>" + std::string(shortcuts) + "</ShortcutPreset>");
  }

  // Sets a file's modification time to `seconds` since 1970.
  void touch(const std::filesystem::path& rel, std::int64_t seconds) const {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes((root_ / rel).c_str(), times);
  }
  static std::int64_t fresh_seconds() {
    static std::atomic<std::int64_t> next{1'600'000'000};
    return next += 7;
  }

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

// One "Shortcut" block of a preset file.
inline std::string shortcut_block(std::string_view path, std::string_view node_type, std::uint64_t key,
                                  std::string_view subtarget = "", std::string_view device = "Pads") {
  return "<Shortcut name=\"s\" paramNodeName=\"" + std::string(node_type) + "\" behaviour=\"0\" inputDeviceName=\"" +
         std::string(device) + "\">" + "<ShortcutPath name=\"InputPath\" path=\"" + std::string(path) + "\"/>" +
         std::string(subtarget) + "<RawInputMessage key=\"" + std::to_string(key) + "\"/></Shortcut>";
}

}  // namespace tavrik::test
