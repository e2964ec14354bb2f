#pragma once
// The command dispatcher: the one entry for every named call of the page.

#include "host/call.h"

namespace tavrik::commands {

// True for the program's command names (the call is then answered), false for
// any other name (the call is left untouched).
bool invoke_handler(host::Call& call);

}  // namespace tavrik::commands
