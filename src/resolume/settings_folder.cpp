/*
 * Works out where the settings folders may lie and reads files from them, turning failures into
 * return values: an error text, an empty optional or false. The candidates are built from
 * environment variables alone, so read_resolume_prefs tests them with entry_exists before it
 * reads.
 */
#include "resolume/settings_folder.h"

#include <sys/stat.h>

#include "host/env.h"
#include "json/de.h"
#include "model/file_io.h"
#include "text/trim.h"

namespace tavrik::resolume {

namespace fs = std::filesystem;

std::vector<fs::path> resolume_pref_dirs() {
  if (std::optional<std::string> dir = host::env_text("TAVRIK_RESOLUME_DIR"); dir && !trim_unicode(*dir).empty())
    return {fs::path(*dir)};
  std::vector<fs::path> bases;
  if (auto home = host::env_text("HOME")) bases.push_back(fs::path(*home) / "Documents");
  if (auto profile = host::env_text("USERPROFILE")) {
    bases.push_back(fs::path(*profile) / "Documents");
    bases.push_back(fs::path(*profile) / "OneDrive" / "Documents");
  }
  if (auto one = host::env_text("OneDrive")) bases.push_back(fs::path(*one) / "Documents");
  std::vector<fs::path> out;
  // With the app as the outer loop, every Arena folder comes before any Avenue one. Bases can
  // coincide, for instance when HOME equals USERPROFILE; a repeat is dropped and the first keeps
  // its place.
  for (const char* app : {"Resolume Arena", "Resolume Avenue"})
    for (const fs::path& base : bases) {
      fs::path p = base / app;
      bool seen = false;
      for (const fs::path& q : out) seen = seen || q == p;  // component-wise
      if (!seen) out.push_back(std::move(p));
    }
  return out;
}

json::Result<std::string> read_settings_text(const fs::path& path) {
  json::Result<std::vector<std::uint8_t>> bytes = read_input_file(path.string(), kMaxSettingsFile);
  if (!bytes) return json::Result<std::string>::failure(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  if (!json::valid_utf8(text)) return json::Result<std::string>::failure("not UTF-8 text");
  return text;
}

std::optional<std::uint64_t> modified_seconds(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so the time is the target's. Negative seconds are refused because
  // the cast to unsigned would turn -1 into a huge number.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string folder_app_name(const fs::path& folder) {
  fs::path p = folder;
  // "a/b/" names the folder b as well.
  if (!p.empty() && !p.has_filename()) p = p.parent_path();
  return host::lossy_utf8(p.filename().string());
}

}  // namespace tavrik::resolume
