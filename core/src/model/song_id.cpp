/*
 * Folds the bytes one by one into a running state, so pieces cut at any point give the same id as
 * the whole.
 */
#include "model/song_id.h"

#include <bit>

namespace tavrik {

std::string song_id_of(std::span<const std::uint8_t> bytes) {
  SongIdHash h;
  h.add(bytes);
  return h.id();
}

void SongIdHash::add(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = h_;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  h_ = h;
  length_ += bytes.size();
}

std::string SongIdHash::id() const {
  std::uint64_t h = h_ ^ std::rotl(length_, 17);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, lowest four bits first; small values keep their leading zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[h & 0xf];
    h >>= 4;
  }
  return out;
}

}  // namespace tavrik
