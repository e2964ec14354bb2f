#pragma once
// What a Resolume OSC address controls, from its words alone: the kind and,
// where Resolume's convention is known, the range, unit and choices. Effect
// parameters are named by patterns and marked as guesses. Resolume's own
// shortcut catalogue overrides a guess or a different kind.
#include <string_view>

#include "model/page_values.h"

namespace tavrik {

// Never fails: an address the rules do not cover gives kind unknown. The
// result's address is the input trimmed and lower-cased (full Unicode).
ParamInfo lookup_param_by_address(std::string_view address);

}  // namespace tavrik
