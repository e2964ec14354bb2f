#pragma once
// The song id: names a song by the bytes of its audio file.
#include <cstdint>
#include <span>
#include <string>

namespace tavrik {

// 64-bit FNV-1a over the bytes, XOR the byte length rotated left by 17 bits,
// as 16 lower-case hexadecimal digits.
std::string song_id_of(std::span<const std::uint8_t> bytes);

// The same id over bytes that come in pieces.
class SongIdHash {
 public:
  void add(std::span<const std::uint8_t> bytes);
  std::string id() const;

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
  std::uint64_t length_ = 0;
};

}  // namespace tavrik
