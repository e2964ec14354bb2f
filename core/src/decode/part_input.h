#pragma once
// The input a part is decoded from: the song's bytes in memory, or its file
// read only where the demuxer asks, opened as the whole decode opens it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/av_shared.h"
#include "decode/packet_index.h"

namespace tavrik::decode {

// The song's bytes, in memory or in a file read only where the demuxer asks.
struct Input {
  const std::uint8_t* data = nullptr;
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t pos = 0;
  ~Input() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to `n` bytes at `pos` into `buf`, leaving the demuxer's position as it
// is; how many were read.
std::size_t read_at(const Input& in, std::int64_t pos, std::uint8_t* buf, std::size_t n);

// The library's reader of `in`, which must outlive it; false when out of memory.
bool make_input_io(Io& io, Input& in);

// `in` on the regular file at `path`, read only where the demuxer asks, with
// the checks and error texts of read_input_file; else the error text.
std::optional<std::string> open_file_input(const std::string& path, std::uint64_t max_bytes, Input& in);

struct IndexStore;

// The change time of a file, in ns since the epoch.
std::int64_t changed_ns(const struct stat& sb);

// The input a part is read from: `held` when given, else the file at `path`
// (none when the whole decode would refuse it: missing, not regular, too large,
// left to it and its texts), and the key of its packet index but its sample:
// held bytes are known by the store's song id, and by nothing without a store.
void open_part_input(const std::vector<std::uint8_t>* held, const std::string& path,
                     const std::optional<std::string>& hint, const IndexStore* store, Input& in, PacketIndexKey& key);
// The sample of the input's bytes that an index is known by (IndexedInput).
std::string sample_of(const Input& in);

// The container and the decoder of its first audio track, as the whole decode opens them.
struct Opened {
  Io io;
  std::unique_ptr<AVFormatContext, FormatCloser> fmt;
  AVStream* st = nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> dec;
  std::uint32_t rate = 0;
};

// Opens the container on `in` and the decoder of its first audio track; false
// when either cannot be opened.
bool open_input(Opened& o, Input& in, const std::optional<std::string>& hint);

}  // namespace tavrik::decode
