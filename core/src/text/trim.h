#pragma once
// Small text helpers shared by names, hosts and port names.
#include <string_view>

namespace tavrik {

// `text` without leading and trailing Unicode white space; trimming stops at
// a sequence that is not UTF-8.
std::string_view trim_unicode(std::string_view text);

// Equal but for the case of ASCII letters.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace tavrik
