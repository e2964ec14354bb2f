#pragma once
// Child processes: started with posix_spawn, without a shell, inheriting only
// the standard descriptors 0, 1 and 2.
#include <string>
#include <vector>

#include "text/result.h"

#include <sys/types.h>

namespace tavrik::host {

// Starts argv[0] (looked up on PATH) with `argv`. Gives the child's id, or the
// error text. The child is reaped by a watcher when `reap` is true.
Result<pid_t> spawn_process(const std::vector<std::string>& argv, bool reap = true);

// Raises the soft limit of open descriptors to the hard one: the usual 1024
// is soon reached by a page server under a flood of connections.
void raise_file_limit();

}  // namespace tavrik::host
