#pragma once
// The song id of a file on disk, read in pieces, so that a file of gigabytes
// is never held whole by the benchmark.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "model/song_id.h"

inline std::string id_of_file(const std::filesystem::path& path) {
  tavrik::SongIdHash hash;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    hash.add(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(in.gcount())));
  return hash.id();
}
