/*
 * Gives each object its own scratch folder: the constructor creates it, the member functions
 * resolve relative paths against it, and the destructor deletes the whole tree.
 */
#pragma once
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tavrik {

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    // The process id separates test programs running together, the counter objects within one:
    // process 812 gets tavrik-test-812-0, then tavrik-test-812-1.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tavrik-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error_code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& rel, std::string_view bytes) const { test::write_file(path_ / rel, bytes); }
  std::string read(const std::filesystem::path& rel) const { return test::read_file(path_ / rel); }
  // Names of the entries of `rel` (the folder itself when empty) that begin with `prefix`.
  std::vector<std::string> files_starting(std::string_view prefix, const std::filesystem::path& rel = {}) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_ / rel)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    // Directory iteration has no specified order, so sorting keeps results comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrik
