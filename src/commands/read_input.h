#pragma once
// Whole-file reads of files named by the page: regular files only, of a
// bounded size, so that a device, a FIFO or a huge file never stalls a task.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tavrik::commands {

// 2 GiB: the largest file a command reads.
inline constexpr std::uint64_t kMaxInputFile = std::uint64_t{1} << 31;

// The bytes of the regular file at `path`, or the error text: the system's
// for a failed open or read, else one that names what the path is.
json::Result<std::vector<std::uint8_t>> read_input_file(const std::string& path,
                                                        std::uint64_t max_bytes = kMaxInputFile);

// The last component of a path ("" when it ends in ".." or has none), with
// bytes that are not UTF-8 replaced by U+FFFD.
std::string path_file_name(std::string_view path);

}  // namespace tavrik::commands
