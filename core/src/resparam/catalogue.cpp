#include "resparam/catalogue.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tavrik {

namespace {

struct CurrentCatalogue {
  std::shared_mutex catalogue_mutex;
  ShortcutCatalogue map;
};

CurrentCatalogue& current() {
  static auto* c = new CurrentCatalogue;  // never destroyed: lookups may run during exit
  return *c;
}

}  // namespace

void publish_shortcut_catalogue(ShortcutCatalogue catalogue) {
  CurrentCatalogue& c = current();
  {
    std::unique_lock lock(c.catalogue_mutex);
    c.map.swap(catalogue);
  }
  // The old map is freed here, after the lock is released.
}

std::optional<CatalogueEntry> find_in_catalogue(std::string_view key) {
  CurrentCatalogue& c = current();
  std::shared_lock lock(c.catalogue_mutex);
  auto it = c.map.find(std::string(key));
  if (it == c.map.end()) return std::nullopt;
  return it->second;
}

}  // namespace tavrik
