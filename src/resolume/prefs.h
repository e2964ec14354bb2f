#pragma once
// What Resolume's own preference files say about its OSC input and output,
// its web server and its version, read from osc.xml and server.xml and cached
// by their modification times. Any thread may call it.
#include "model/page_values.h"

namespace tavrik::resolume {

// The default record when no settings folder is found. Never fails.
ResolumePrefs read_resolume_prefs();

}  // namespace tavrik::resolume
