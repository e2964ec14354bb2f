#pragma once
// Full Unicode lower-casing (ICU's root-locale case mapping).
#include <string>
#include <string_view>

namespace tavrik {

// `text` lower-cased by the full Unicode case mapping, so one character may
// become several; a byte sequence that is not UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

// `text` with ASCII capitals made small; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace tavrik
