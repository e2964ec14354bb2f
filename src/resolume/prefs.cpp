/*
 * Finds the first candidate folder holding osc.xml or server.xml, parses both files into one
 * record and keeps the latest record under a stamp made from their modification times. The files
 * are read outside the lock, so threads that miss together may each parse them, and the last to
 * finish is the one cached.
 */
#include "resolume/prefs.h"

#include <mutex>
#include <optional>
#include <utility>

#include "resolume/settings_folder.h"
#include "resparam/prefs_text.h"

namespace tavrik::resolume {

namespace fs = std::filesystem;

namespace {

struct PrefsCache {
  std::mutex prefs_cache_mutex;
  std::optional<std::pair<std::uint64_t, ResolumePrefs>> last;  // (stamp, record)
};

PrefsCache& cache() {
  static auto* c = new PrefsCache;
  return *c;
}

std::string text_or_empty(const fs::path& path) {
  json::Result<std::string> t = read_settings_text(path);
  return t ? std::move(*t) : std::string();
}

}  // namespace

ResolumePrefs read_resolume_prefs() {
  std::optional<fs::path> folder;
  for (const fs::path& dir : resolume_pref_dirs()) {
    if (entry_exists(dir / "Preferences" / "osc.xml") || entry_exists(dir / "Preferences" / "server.xml")) {
      folder = dir;
      break;
    }
  }
  if (!folder) return ResolumePrefs{};
  const fs::path osc = *folder / "Preferences" / "osc.xml";
  const fs::path server = *folder / "Preferences" / "server.xml";
  // A file without a readable time counts as 0. The factor keeps swapped times apart: 10 and 5
  // give 310 ^ 5 = 307, while 5 and 10 give 155 ^ 10 = 145.
  const std::uint64_t stamp = (31 * modified_seconds(osc).value_or(0)) ^ modified_seconds(server).value_or(0);
  PrefsCache& c = cache();
  {
    std::lock_guard lock(c.prefs_cache_mutex);
    if (c.last && c.last->first == stamp) return c.last->second;
  }
  ResolumePrefs p = resolume_prefs_from_texts(text_or_empty(osc), text_or_empty(server));
  p.app = folder_app_name(*folder);
  {
    std::lock_guard lock(c.prefs_cache_mutex);
    c.last = std::make_pair(stamp, p);
  }
  return p;
}

}  // namespace tavrik::resolume
