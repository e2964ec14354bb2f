#pragma once
// Small text helpers shared by names, hosts and port names.
#include <string_view>

namespace tavrik {

// `text` without leading and trailing Unicode white space; trimming stops at
// a sequence that is not UTF-8.
std::string_view trim_unicode(std::string_view text);

// Whether `c` is in Unicode's White_Space set.
bool is_unicode_space(char32_t c);

// Equal but for the case of ASCII letters.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace tavrik
