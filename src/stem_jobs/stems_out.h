#pragma once
// The stems file written as the separation makes it, so that a long song's
// stems never sit whole in memory. Used by the stems worker alone.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/result.h"
#include "stems/stem_store.h"

namespace tavrik {

// Writes each stem's samples at their place in "<id>.stm.tmp" in the "stems"
// folder, the header first, and renames the file onto the song's stems file
// once finished; the same bytes as the whole image written at once. A file
// not finished is removed when this goes. A failed write throws
// stems::StoreError with the system's text.
class StemsFileOut final : public stems::StemSink {
 public:
  StemsFileOut() = default;
  ~StemsFileOut() override;
  StemsFileOut(const StemsFileOut&) = delete;
  StemsFileOut& operator=(const StemsFileOut&) = delete;

  // Makes the temporary file (and the folder), for `names.size()` stems of
  // `frames` samples at `sample_rate`. The system's text on failure.
  std::optional<std::string> open(const std::filesystem::path& data_dir, std::string_view song_id,
                                  std::uint32_t sample_rate, std::span<const std::string_view> names,
                                  std::size_t frames);
  void put(std::size_t stem, std::size_t first, std::span<const float> samples) override;
  // Flushes the file to the disk and renames it onto the stems file.
  std::optional<std::string> finish();

 private:
  int fd_ = -1;
  std::filesystem::path temp_, target_;
  std::uint64_t data_start_ = 0;  // byte offset of the first stem's samples
  std::size_t frames_ = 0;
};

}  // namespace tavrik
