// Fuzzes the pads file reader: a file that reads is written as a pads file
// again and reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/song_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = tavrik::read_pads_file_text(text);
  if (!doc) {
    // Not ours at all, or ours with a song this version does not read: nothing else.
    const std::string& e = doc.error();
    if (e.rfind(tavrik::kNotTavrikFile, 0) != 0 && e.rfind(tavrik::kNotUnderstood, 0) != 0) std::abort();
    return 0;
  }
  if (!tavrik::write_song_doc_json(*doc)) return 0;  // holds a number the file form cannot carry
  auto again = tavrik::read_pads_file_text(tavrik::pads_file_text(*doc));
  if (!again || !(*again == *doc)) std::abort();
  return 0;
}
