/*
 * Finds the name to show for a path by walking its parts between slashes and keeping the last one
 * that names something.
 */
#include "commands/read_input.h"

#include "host/env.h"

namespace tavrik::commands {

std::string path_file_name(std::string_view path) {
  std::string_view last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // Skipping empty parts and "." makes "a/b/./" give "b".
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (last.empty() || last == "..") return {};
  return host::lossy_utf8(last);
}

}  // namespace tavrik::commands
