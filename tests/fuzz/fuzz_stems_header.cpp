// Fuzzes the stems header reader: any bytes with any claimed file length give
// either nothing or stem ranges that lie inside that length, after names that
// lie inside the head; a header read back from a written file is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/de.h"
#include "stems/stems_file.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_header(std::string_view head, std::uint64_t file_length) {
  auto h = tavrik::stems::read_stems_file(head, file_length);
  if (!h) return;
  check(h->stems.size() <= tavrik::stems::kMaxStems);
  std::uint64_t names_end = 20;
  for (const auto& e : h->stems) {
    check(tavrik::json::valid_utf8(e.name));
    names_end += 1 + e.name.size();
  }
  check(names_end <= std::min<std::size_t>(head.size(), tavrik::stems::kHeadBytes));
  for (std::size_t i = 0; i < h->stems.size(); ++i) {
    const auto& e = h->stems[i];
    check(e.end - e.start == 2ull * h->frames);
    check(e.start == names_end + i * 2ull * h->frames);
    check(e.end <= file_length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_header(bytes, size);
  // The same head in a file that claims to be longer, and one far shorter.
  check_header(bytes, size + (size ? data[0] : 0) * 65536ull);
  check_header(bytes, size / 2);
  auto block = tavrik::stems::stem_samples_of_block(bytes);
  if (block) check(block->samples.size() <= (size - 8) / 2);

  // Stems made of the input's bytes survive a write and a read.
  std::vector<float> samples;
  for (std::size_t i = 0; i + 4 <= size && samples.size() < 64; i += 4) {
    float x;
    std::memcpy(&x, data + i, 4);
    samples.push_back(x);
  }
  const tavrik::stems::StemTrack stems[] = {{"vocals", samples}, {"bass", {}}};
  const std::string image = tavrik::stems::write_stems_file(22050, stems);
  auto h = tavrik::stems::read_stems_file(image, image.size());
  check(h && h->frames == samples.size() && h->stems.size() == 2 && h->stems[1].end == image.size());
  return 0;
}
