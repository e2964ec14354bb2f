#pragma once
// The memory the process may still take. Under a limit on its address space
// (RLIMIT_AS: `prlimit --as`, `ulimit -v`) an allocation fails once the limit
// is reached, and GLib and FFTW end the whole process when one of theirs
// does; so work that would take much is refused while little is left.
#include <cstddef>
#include <optional>

namespace tavrik {

// While less than this is left under the limit, commands are refused as out
// of memory, before they build an answer, and idle command workers end at
// once, giving back their stacks: a long song's read and its answer take some
// tens of MB, and the page server needs room of its own.
inline constexpr std::size_t kLeastRoomBytes = std::size_t{64} << 20;

// The bytes of address space left under the limit (0 at or over it), or
// nothing when the address space is not limited or its size cannot be read.
std::optional<std::size_t> address_space_left_bytes();

// Whether `bytes` more fit under the limit; true without one.
bool address_space_has_room(std::size_t bytes = kLeastRoomBytes);

}  // namespace tavrik
