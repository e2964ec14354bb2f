#pragma once
// How a running check learns that it should end early: a SIGTERM, SIGINT or
// SIGHUP, or the end of the process that started it. The check then stops
// pressing, puts the composition back and removes its scratch folder.
#include <sys/types.h>

namespace tavrik::diag {

// Catches the signals from now on and takes the end of `parent` (the parent
// process as seen at the start) as a request too. The first call counts.
void watch_for_stop(pid_t parent);

// Whether the check should end now. Cheap enough to ask between any two
// presses. Any thread.
bool stop_requested();

}  // namespace tavrik::diag
