#pragma once
// The command dispatcher: the one entry for every named call of the page.
#include <string_view>

#include "host/call.h"

namespace tavrik::commands {

// True for the program's command names (the call is then answered), false for
// any other name (the call is left untouched).
bool invoke_handler(host::Call& call);

// Whether `name` is one of the edits (the song library's and the settings'),
// which run one at a time in the order they came, never behind long calls.
bool is_edit_command(std::string_view name);

}  // namespace tavrik::commands
