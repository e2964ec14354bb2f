#pragma once
// Where each packet of a track starts, in bytes of the file and in frames of
// the decode from its start: for a container that only estimates the time of
// a packet reached by seeking (MP3), so that a part decoded from the middle
// is placed on the very frames the whole decode gives. Read by one pass of
// the demuxer (no decoding) and kept for the few files heard last.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

namespace tavrik::decode {

struct PacketIndex {
  struct Packet {
    std::int64_t pos;     // bytes from the file's start
    std::uint64_t frame;  // first frame, counted from the track's first packet (its lead-in included)
    // The decoder's trim of this packet as the demuxer asks it when read in
    // order from the start (frames dropped at its start and end), 0 for most.
    std::uint32_t trim_start = 0, trim_end = 0;
  };
  std::vector<Packet> packets;  // in file order
  std::uint64_t lead_in_frames = 0;  // cut from the start by the decoder: the whole decode's frame 0 is this one

  // The packet `settle_frames` before the one holding `frame`, or the first.
  std::size_t packet_before(std::uint64_t frame, std::uint64_t settle_frames) const;
  // The packet starting at byte `pos`, or nothing.
  const Packet* at(std::int64_t pos) const;
};

// Which file an index belongs to: its path (or the address of bytes held in
// memory), size and change time.
struct PacketIndexKey {
  std::string source;
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const PacketIndexKey&) const = default;
};

// The index of track `stream` read from the demuxer `fmt` (at its start), or
// nothing for a track whose packets do not all state their length.
std::shared_ptr<const PacketIndex> read_packet_index(AVFormatContext* fmt, const AVStream* stream, std::uint32_t rate);

// The kept index for `key`, else `read`'s, which is kept (a failed read is not).
// An ask while the same key's index is being read waits for that read.
std::shared_ptr<const PacketIndex> packet_index(const PacketIndexKey& key,
                                                const std::function<std::shared_ptr<const PacketIndex>()>& read);

}  // namespace tavrik::decode
