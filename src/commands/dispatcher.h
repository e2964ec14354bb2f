#pragma once
// The command dispatcher: the one entry for every named call of the page.
#include <string_view>

#include "host/call.h"

namespace tavrik::commands {

// True for the program's command names (the call is then answered), false for
// any other name (the call is left untouched).
bool invoke_handler(host::Call& call);

// How an HTTP call of `name` waits its turn: Now for the calls answered on the
// loop (and names that are no command, answered at once), and for the refresh,
// which waits on Resolume's one fetch without a worker; Edit for the edits of
// the song library and the settings; Other for the rest.
host::CallTurn call_turn(std::string_view name);

}  // namespace tavrik::commands
