#pragma once
// The MIDI keys that come back to the allocation at start: those whose target
// no stored song document holds any more (a deleted target, a replaced pad).
// A removed song keeps its document, and with it its keys. Meant for the
// start, before any command can store or assign: nothing races it then. The
// page's undo can still bring a target back; the store then gives it its old
// key when that is still free, else a new one (take_over_keys), never another
// target's.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace tavrik {

// Removes from `keys` every identity that no song file under `data_dir`
// holds. A song with a file that does not read keeps all its keys, and a
// songs folder that cannot be listed keeps every key. Gives how many went.
std::size_t sweep_unheld_keys(const std::filesystem::path& data_dir, std::map<std::string, std::string>& keys);

}  // namespace tavrik
