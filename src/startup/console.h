#pragma once
// The two console modes. Diagnostics fill in the runners; until then each mode
// says that it is not available.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/result.h"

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
// What the command line asks for: the window (no argument), the usage
// ("--help" or "-h" alone), the version ("--version" alone), the self-test
// ("--selftest" alone, or with "--resolume-check" in either order, which it
// beats) or the Resolume check ("--resolume-check" first, the arguments after
// it being the check's own). Anything else is a usage error, whose text names
// the first argument at fault; it starts nothing and touches no data folder.
// Text that is not UTF-8 is no switch of ours, and never stops the program.
enum class Mode { Window, Help, Version, Selftest, ResolumeCheck };
Result<Mode> command_mode(const std::vector<std::string>& args);  // args with the program name first
// The switches and environment the program takes.
const char* usage_text();
// What a usage error prints on standard error, its text first.
std::string usage_error_text(const std::string& error);

}  // namespace tavrik::startup
