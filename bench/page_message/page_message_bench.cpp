// What one page message at the size cap (4 MiB) costs the JSON reader: the
// peak memory of reading worst-case shapes, each in a child of its own so that
// the peaks do not mix. Prints one line per shape.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

constexpr std::size_t kCapBytes = std::size_t{4} << 20;

// A field of /proc/self/status in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// `open`, then `item` (joined by commas) until the cap, then `close`.
std::string filled(const std::string& open, const std::string& item, const std::string& close) {
  std::string s = open;
  while (s.size() + item.size() + 1 + close.size() <= kCapBytes) {
    if (s.size() > open.size()) s += ',';
    s += item;
  }
  return s + close;
}

struct Shape {
  const char* name;
  std::string text;
};

}  // namespace

int main() {
  std::vector<Shape> shapes{
      {"array of 0", filled("[", "0", "]")},
      {"array of []", filled("[", "[]", "]")},
      {"array of {}", filled("[", "{}", "]")},
      {"array of 1.5e300", filled("[", "1.5e300", "]")},
      {"object of short keys", filled("{", "\"k\":0", "}")},
      {"one string", "\"" + std::string(kCapBytes - 2, 'x') + "\""},
      {"call with array args", filled(R"({"id":1,"cmd":"save_song","args":{"doc":[)", "0", "]}}")},
  };
  std::printf("%-24s %10s %12s %8s\n", "shape", "text MiB", "peak MiB", "x text");
  for (const Shape& s : shapes) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      long before = status_kib("VmRSS:");
      auto v = tavrik::json::parse(s.text);
      long peak = status_kib("VmHWM:");
      double text_mib = static_cast<double>(s.text.size()) / (1 << 20);
      double grew_mib = static_cast<double>(peak - before) / 1024.0;
      std::printf("%-24s %10.2f %12.1f %8.1f%s\n", s.name, text_mib, grew_mib, grew_mib / text_mib,
                  v.ok() ? "" : "  (did not read)");
      std::fflush(stdout);
      _exit(0);
    }
    waitpid(pid, nullptr, 0);
  }
}
