/*
 * Decides what a command line asks for and runs the two console modes. command_mode only parses:
 * it returns a mode or an error text, and the caller prints and ends. The modes call runners kept
 * in one shared ConsoleModes, which has to be filled in before they are used; an empty runner
 * gives a message and exit code 2.
 */
#include "startup/console.h"

#include <cstdio>
#include <string_view>

#include "host/file_write.h"
#include "host/paths.h"
#include "json/de.h"
#include "rescheck/options.h"

namespace tavrik::startup {

// Made at the first call and never deleted, so no destructor can take the runners away while the
// process ends.
ConsoleModes& console_modes() {
  static auto* m = new ConsoleModes;
  return *m;
}

int selftest_mode() {
  auto& run = console_modes().run_selftest;
  if (!run) {
    std::fprintf(stderr, "[Tavrik] the self-test is not available in this build\n");
    return 2;
  }
  SelftestReport r = run();
  std::fwrite(r.text.data(), 1, r.text.size(), stdout);
  auto path = host::temp_dir() / "Tavrik-selftest.txt";
  write_file_atomic(path, r.text);  // a failed write changes neither the output nor the exit code
  std::printf("(report: %s)\n", path.c_str());
  std::fflush(stdout);
  // The count is reduced to 0 or 1 because an exit status keeps only its low 8 bits: 256 failures
  // returned as they are would read as success.
  return r.failed ? 1 : 0;
}

int resolume_check_mode(const std::vector<std::string>& args) {
  auto& run = console_modes().run_resolume_check;
  if (!run) {
    std::fprintf(stderr, "[Tavrik] the Resolume check is not available in this build\n");
    return 2;
  }
  return run(args);
}

namespace {

// The check's own options are not listed, so "--all" before "--resolume-check" is refused as an
// unknown switch.
bool our_switch(std::string_view a) {
  return a == "--help" || a == "-h" || a == "--version" || a == "--selftest" || a == "--resolume-check";
}

// "-x" gives "unknown switch '-x'" and "foo" gives "unexpected argument 'foo'". Help and version
// are known switches, so they get a text of their own.
std::string fault_text(std::string_view a) {
  if (a == "--help" || a == "-h" || a == "--version") return "'" + std::string(a) + "' takes no other argument";
  return (a.starts_with('-') ? "unknown switch '" : "unexpected argument '") + std::string(a) + "'";
}

}  // namespace

Result<Mode> command_mode(const std::vector<std::string>& args) {
  using R = Result<Mode>;
  // The program's own arguments end with the first "--resolume-check".
  std::vector<std::string_view> given;
  // Index 0 is the program name.
  std::size_t i = 1;
  bool check = false;
  // i moves on once more after the switch is found, so it ends one past it. For "tavrik --selftest
  // --resolume-check --all", given holds two entries, i is 3 and the check's part is "--all".
  // Without the switch i reaches args.size() and the check's part is empty.
  for (; i < args.size() && !check; ++i) {
    if (!json::valid_utf8(args[i])) continue;
    given.push_back(args[i]);
    check = args[i] == "--resolume-check";
  }
  for (const std::string_view a : given)
    if (!our_switch(a)) return R::failure(fault_text(a));
  bool selftest = false;
  // Looks past "--resolume-check" too, so "--resolume-check --selftest" is also the self-test
  // although given holds only the first.
  for (const std::string& a : args) selftest = selftest || a == "--selftest";
  std::vector<std::string> check_args;  // "--selftest" among them is the program's
  for (std::size_t j = i; j < args.size(); ++j)
    if (args[j] != "--selftest") check_args.push_back(args[j]);
  if (const auto a = rescheck::foreign_check_argument(check_args)) {
    if (*a == "--resolume-check") return R::failure("'--resolume-check' given twice");
    return R::failure(fault_text(*a));
  }
  // Also reached when every argument was skipped as not UTF-8.
  if (given.empty()) return Mode::Window;
  // Only this order can appear in given, since collecting stops at "--resolume-check". Any other
  // pair is an error naming the first: "--help --version" gives "'--help' takes no other
  // argument".
  const bool both = given.size() == 2 && given[0] == "--selftest" && given[1] == "--resolume-check";
  if (given.size() > 1 && !both) return R::failure("'" + std::string(given[0]) + "' takes no other argument");
  // Tested before check, which is how the self-test wins when both are given.
  if (selftest) return Mode::Selftest;
  if (check) return Mode::ResolumeCheck;
  // One switch is left here, and it can only be "--version", "--help" or "-h".
  return given[0] == "--version" ? Mode::Version : Mode::Help;
}

std::string usage_error_text(const std::string& error) {
  const std::string_view usage = usage_text();
  return "tavrik: " + error + "\n" + std::string(usage.substr(0, usage.find('\n'))) +
         "\nTry 'tavrik --help' for the switches and the environment.\n";
}

// usage_error_text prints the text up to the first line break, so the synopsis has to stay on one
// line.
const char* usage_text() {
  return R"(Usage: tavrik [--selftest | --resolume-check [REPORT] [OPTIONS] | --version | --help]

Without a switch Tavrik opens its window "Tavrik". With no display, or with
TAVRIK_HEADLESS=1, it runs without a window and prints the page's address.

  --selftest          check the program's own machinery, write the report to
                      Tavrik-selftest.txt in the temporary folder; exit code 0
                      when every item passed, 1 when any failed
  --resolume-check    press one control of each kind of the composition open in
                      Resolume and read each back; the report goes to REPORT,
                      else to the Desktop. Exit code 0: nothing failed, 1: a
                      control failed, 2: the composition could not be read
      --all           every control, not one of each kind
      --yes           do not wait for Enter before pressing
      --only TEXT     only controls whose OSC address contains TEXT
      --hold MS       how long a press is held (120..3000, default 300)
      --workers N     controls checked at once (1..16, default 4)
      --host HOST     Resolume's computer (default 127.0.0.1)
      --rest PORT     Resolume's web server port (default: its preferences, else 8080)
      --osc PORT      Resolume's OSC input port (default: its preferences, else 7000)
  --version           print the version
  -h, --help          this text

Environment:
  TAVRIK_HEADLESS=1   no window; the page is served to any browser
  TAVRIK_UI_PORT      the page server's port (default: any free port)
  TAVRIK_UI_TOKEN     the page's token (default: a new random one)
  TAVRIK_DATA_DIR     the data folder (default $XDG_DATA_HOME or ~/.local/share,
                      joined with com.teamvyx.tavrik)
  TAVRIK_MODEL        the stems model file (default models/htdemucs.onnx beside the program)
  TAVRIK_TC_PORT      the Tollix link's UDP port (default 47404)
  TAVRIK_LOCK_PORT    the single-instance guard's UDP port (default 47409)
)";
}

}  // namespace tavrik::startup
