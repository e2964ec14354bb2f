#pragma once
// The "--resolume-check" console mode: presses every kind of control of the
// composition open in Resolume the way a pad would, reads each back over
// Resolume's HTTP interface, puts the composition back and writes a report.
#include <string>
#include <vector>

namespace tavrik::diag {

// Takes the arguments after "--resolume-check"; returns the exit code: 0 no
// row failed, 1 a row failed, 2 the composition could not be read. A run stopped by SIGTERM,
// SIGINT, SIGHUP or the end of its parent puts the composition back, removes
// its scratch folder and gives 1 without a report.
int run_resolume_check(const std::vector<std::string>& args);

}  // namespace tavrik::diag
