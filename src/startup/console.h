#pragma once
// The two console modes. Diagnostics fill in the runners; until then each mode
// says that it is not available.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrik::startup {

struct SelftestReport {
  std::string text;  // lines already ended
  std::uint32_t failed = 0;
};

struct ConsoleModes {
  std::function<SelftestReport()> run_selftest;
  std::function<int(const std::vector<std::string>& args)> run_resolume_check;
};

ConsoleModes& console_modes();

// "--selftest": prints the report, writes it to "Tavrik-selftest.txt" in the
// temporary folder and returns the exit code.
int selftest_mode();
// "--resolume-check": the check's exit code.
int resolume_check_mode(const std::vector<std::string>& args);
// "--help" or "-h" as the only argument: the switches and environment the program takes.
bool is_help_request(const std::vector<std::string>& args);  // args with the program name first
const char* usage_text();

}  // namespace tavrik::startup
