#pragma once
// Where each packet of a track starts, in bytes of the file and in frames of
// the decode from its start: for a container that only estimates the time of
// a packet reached by seeking (MP3), so that a part decoded from the middle
// is placed on the very frames the whole decode gives. Read by one pass of
// the demuxer (no decoding), or gathered by a whole decode, and kept for the
// few files heard last (and across runs, index_store.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace tavrik::decode {

struct PacketIndex {
  struct Packet {
    std::int64_t pos;     // bytes from the file's start
    std::uint64_t frame;  // first frame, counted from the track's first packet (its lead-in included)
    // The decoder's trim of this packet as the demuxer asks it when read in
    // order from the start (frames dropped at its start and end), 0 for most.
    std::uint32_t trim_start = 0, trim_end = 0;
    bool operator==(const Packet&) const = default;
  };
  std::vector<Packet> packets;  // in file order
  std::uint64_t lead_in_frames = 0;  // cut from the start by the decoder: the whole decode's frame 0 is this one

  // The packet `settle_frames` before the one holding `frame`, or the first.
  std::size_t packet_before(std::uint64_t frame, std::uint64_t settle_frames) const;
  // The packet starting at byte `pos`, or nothing.
  const Packet* at(std::int64_t pos) const;
};

// The bytes an index was read from: their length, their file's change time
// (0 in memory) and a hash of the bytes at a few places, the first and last
// among them (where tags are edited), so that a file replaced by another,
// even of the same length and time, is never placed by the other's index.
struct IndexedInput {
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0;
  std::string sampled;
  bool operator==(const IndexedInput&) const = default;
};

// Up to `n` bytes at `pos` into `buf`; how many were read.
using ReadAt = std::function<std::size_t(std::uint64_t pos, std::uint8_t* buf, std::size_t n)>;

// The hash of IndexedInput over an input of `size` bytes read by `read`.
std::string sample_input(std::uint64_t size, const ReadAt& read);

// Which input an index belongs to: the file's path (or the id of the song
// whose bytes are held in memory) and what it holds. An empty source keeps nothing.
struct PacketIndexKey {
  std::string source;
  IndexedInput input;
  bool operator==(const PacketIndexKey&) const = default;
};

// Whether parts of the container `format` (the demuxer's name) are placed through an index.
bool placed_by_index(const char* format);

// Builds the index of one track from its packets, taken in file order from
// the track's start: by read_packet_index, or by a whole decode on its way.
class PacketIndexer {
 public:
  // The track, and the frames of its sample rate; nothing is gathered for a
  // container that is not placed_by_index.
  void start(const AVFormatContext* fmt, const AVStream* stream, std::uint32_t rate);
  void add(const AVPacket* pkt);
  // The index, or nothing when a packet did not state its length and place.
  std::shared_ptr<const PacketIndex> take();

 private:
  std::shared_ptr<PacketIndex> index_;
  const AVStream* stream_ = nullptr;
  std::uint32_t rate_ = 0;
  std::int64_t length_tb_ = 0;  // of the packets so far, in the stream's time base
  bool whole_ = true;
};

// The index of track `stream` read from the demuxer `fmt` (at its start), or
// nothing for a track whose packets do not all state their length.
std::shared_ptr<const PacketIndex> read_packet_index(AVFormatContext* fmt, const AVStream* stream, std::uint32_t rate);

// The kept index for `key`, else `read`'s, which is kept (a failed read is not).
// An ask while the same key's index is being read waits for that read.
std::shared_ptr<const PacketIndex> packet_index(const PacketIndexKey& key,
                                                const std::function<std::shared_ptr<const PacketIndex>()>& read);

}  // namespace tavrik::decode
