#pragma once
// The CPU time a process has used so far, every thread together.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// In ms; 0 when the process is gone.
inline double process_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long user = 0, system = 0;
  // Fields 3 on: state, ..., utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) user = std::stoull(f);
    if (i == 15) system = std::stoull(f);
  }
  return 1e3 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
