#pragma once
// Resolume's trigger-only OSC actions, and the pieces of an OSC address.
#include <string_view>
#include <vector>

namespace tavrik {

// Whether an OSC address is one of Resolume's trigger-only actions (relative
// steps such as "forwards", and the "connect" actions of clips and columns).
// ASCII capitals count as small letters.
bool is_step_address(std::string_view address);

// The non-empty pieces between "/" of an address, in order.
std::vector<std::string_view> address_pieces(std::string_view address);

}  // namespace tavrik
