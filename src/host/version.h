#pragma once
#include <string_view>

namespace tavrik {
std::string_view app_version();
}
