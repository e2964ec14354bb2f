#pragma once
// A benchmark tool's result file, written whole or not at all.
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

// Writes text to p by way of a part file of this process's own, so that a
// tool stopped midway leaves no file that a later run would take as done, and
// two runs writing the same result at once do not take each other's part.
inline bool write_result_file(const std::filesystem::path& p, const std::string& text) {
  const std::filesystem::path part = p.string() + "." + std::to_string(getpid()) + ".part";
  {
    std::ofstream f(part, std::ios::binary);
    f << text;
    if (!f) return false;
  }
  std::filesystem::rename(part, p);
  return true;
}
