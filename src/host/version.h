#pragma once
// The program's version text.
#include <string_view>

namespace tavrik {
std::string_view app_version();
}
