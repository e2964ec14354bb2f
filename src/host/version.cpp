/*
 * Returns TAVRIK_VERSION as a view, so no call copies the text.
 */
#include "host/version.h"

namespace tavrik {
std::string_view app_version() { return TAVRIK_VERSION; }
}
