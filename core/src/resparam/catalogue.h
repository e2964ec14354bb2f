#pragma once
// The shortcut catalogue: every address of Resolume's shortcut presets with
// the kind its node type gives. One process-wide map, replaced whole; lookups
// read it under a shared lock, so none sees a half-built map.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/page_values.h"

namespace tavrik {

struct CatalogueEntry {
  ParamKind kind = ParamKind::Unknown;  // never unknown in a built catalogue
  std::int32_t choices = 0;
  friend bool operator==(const CatalogueEntry&, const CatalogueEntry&) = default;
};

// Keyed by the shortcut's path, trimmed, with ASCII capitals made small.
using ShortcutCatalogue = std::unordered_map<std::string, CatalogueEntry>;

// Makes `catalogue` the current one; the old map is dropped.
void publish_shortcut_catalogue(ShortcutCatalogue catalogue);

// The current catalogue's record for `key`.
std::optional<CatalogueEntry> find_in_catalogue(std::string_view key);

}  // namespace tavrik
