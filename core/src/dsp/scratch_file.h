#pragma once
// Floats in a file without a name, for lists too long to hold in memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dsp/float_store.h"
#include "json/result.h"

namespace tavrik::dsp {

// A store in a file without a name in `folder` (made if missing), gone when
// the store goes or the process ends, whatever way: nothing is left to clean
// up. Reads and writes throw StoreError with the system's text.
json::Result<std::unique_ptr<FloatStore>> scratch_store(const std::filesystem::path& folder);

// A store of stripes of `stripe` floats taking turns among `files` scratch
// stores in `folder`: stripes written side by side go to different files,
// which the file system takes at once where writes to one file wait for each
// other. Errors as scratch_store's.
json::Result<std::unique_ptr<FloatStore>> striped_scratch_store(const std::filesystem::path& folder, std::size_t files,
                                                                std::uint64_t stripe);

// All `len` bytes at `offset` of the file `fd`; the system's text when that fails.
std::optional<std::string> write_at(int fd, const char* bytes, std::size_t len, std::uint64_t offset);

// The system's text of an errno value.
std::string errno_text(int err);

}  // namespace tavrik::dsp
