#pragma once
// The page's files, embedded in the program at build time.
#include <cstddef>
#include <string_view>

namespace tavrik::host {

struct Asset {
  std::string_view path;  // absolute path in the page's origin, e.g. "/index.html"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
};

struct AssetTable {
  const Asset* items = nullptr;
  std::size_t count = 0;
  const Asset* find(std::string_view path) const {
    for (std::size_t i = 0; i < count; ++i)
      if (items[i].path == path) return &items[i];
    return nullptr;
  }
};

}  // namespace tavrik::host
