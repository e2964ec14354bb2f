/*
 * Gives a test its own directory on disk, with helpers that write, read and list files by paths
 * relative to it. The constructor starts it empty and the destructor deletes it with all it holds,
 * so paths taken from it are good only while the object lives.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrik {

// A fresh folder under the temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path();
    // The process id separates test programs running at once, the counter separates objects within
    // one process.
    std::string name = "tavrik-model-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++);
    path_ = base / name;
    // A folder left by an earlier process with the same id would otherwise bring its files into
    // this test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code a failed removal does not throw out of the destructor, which would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& rel, std::string_view bytes) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::ofstream f(path_ / rel, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(const std::filesystem::path& rel) const {
    std::ifstream f(path_ / rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Names of the entries of `rel` (the folder itself when empty) that begin with `prefix`.
  std::vector<std::string> files_starting(std::string_view prefix, const std::filesystem::path& rel = {}) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_ / rel)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    // directory_iterator promises no order; sorting lets a test compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path path_;
};

}  // namespace tavrik
