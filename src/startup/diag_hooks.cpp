#include "startup/diag_hooks.h"

#include "diag/selftest.h"
#include "startup/console.h"

namespace tavrik::startup {

void register_diagnostics() {
  console_modes().run_selftest = [] {
    diag::SelftestResult r = diag::run_selftest(diag::selftest_parts());
    return SelftestReport{std::move(r.text), r.failed};
  };
}

}  // namespace tavrik::startup
