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

namespace tavrik {

// A name as one segment of a Resolume OSC address: white space, control
// characters and " # * , / ? [ ] { } removed, the rest lower-cased (full Unicode).
std::string osc_name(std::string_view name);

}  // namespace tavrik
