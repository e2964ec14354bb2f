#pragma once
// What the texts of Resolume's osc.xml and server.xml say: its OSC input and
// output, its web server and its version.
#include <string_view>

#include "model/page_values.h"

namespace tavrik {

// An empty text stands for a file that did not read. `app` stays empty.
ResolumePrefs resolume_prefs_from_texts(std::string_view osc_xml, std::string_view server_xml);

}  // namespace tavrik
