#pragma once
// Whole-file reads of files named by the page (model/file_io.h) and the names
// shown for their paths.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_io.h"

namespace tavrik::commands {

// The last component of a path ("" when it ends in ".." or has none), with
// bytes that are not UTF-8 replaced by U+FFFD.
std::string path_file_name(std::string_view path);

}  // namespace tavrik::commands
