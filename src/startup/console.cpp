#include "startup/console.h"

#include <cstdio>

#include "engine/file_write.h"
#include "host/paths.h"

namespace tavrik::startup {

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

}  // namespace tavrik::startup
