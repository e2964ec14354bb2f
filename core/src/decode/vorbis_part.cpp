#include "decode/vorbis_part.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/av_shared.h"

namespace tavrik::decode {
namespace {

// A Vorbis packet is overlapped with the one before it alone, so the decoder
// gives the whole decode's samples from its second packet after a seek; the
// margin also covers a seek that lands a page late.
constexpr double kSettleS = 0.5;

constexpr std::size_t kPageHeadBytes = 27;    // "OggS" to the segment count
constexpr std::size_t kMostSegments = 255;
constexpr std::uint8_t kGoesOnSegment = 255;  // a lacing value that carries its packet into the next segment

// The granule position of the Ogg page at `pos`, when its last packet ends
// on it: then it is the whole track's frame where the frames put out up to
// that packet end (counted from the track's first granule).
std::optional<std::int64_t> page_granule(const Input& in, std::int64_t pos) {
  std::uint8_t head[kPageHeadBytes + kMostSegments];
  const std::size_t got = read_at(in, pos, head, sizeof head);
  if (got < kPageHeadBytes || std::memcmp(head, "OggS", 4) != 0) return std::nullopt;
  const std::size_t segments = head[kPageHeadBytes - 1];
  if (segments == 0 || got < kPageHeadBytes + segments || head[kPageHeadBytes + segments - 1] == kGoesOnSegment)
    return std::nullopt;
  std::uint64_t granule = 0;
  for (int i = 7; i >= 0; --i) granule = (granule << 8) | head[6 + i];
  if (static_cast<std::int64_t>(granule) < 0) return std::nullopt;  // none stated (-1), or not a frame
  return static_cast<std::int64_t>(granule);
}

constexpr std::size_t kLongestPageBytes = kPageHeadBytes + kMostSegments + kMostSegments * 255;
constexpr std::size_t kSerialAt = 14;

std::uint32_t page_serial(const std::uint8_t* head) {
  std::uint32_t serial = 0;
  for (int i = 3; i >= 0; --i) serial = (serial << 8) | head[kSerialAt + i];
  return serial;
}

// The serial of the page that ends the file: the last "OggS" in its tail
// whose stated length runs exactly to the file's end.
std::optional<std::uint32_t> last_page_serial(const Input& in) {
  const std::int64_t from = std::max<std::int64_t>(0, in.size - static_cast<std::int64_t>(kLongestPageBytes));
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(in.size - from));
  if (read_at(in, from, tail.data(), tail.size()) != tail.size()) return std::nullopt;
  for (std::size_t p = tail.size() >= kPageHeadBytes ? tail.size() - kPageHeadBytes + 1 : 0; p-- > 0;) {
    if (std::memcmp(&tail[p], "OggS", 4) != 0) continue;
    const std::size_t segments = tail[p + kPageHeadBytes - 1];
    if (p + kPageHeadBytes + segments > tail.size()) continue;
    std::size_t length = kPageHeadBytes + segments;
    for (std::size_t s = 0; s < segments; ++s) length += tail[p + kPageHeadBytes + s];
    if (p + length == tail.size()) return page_serial(&tail[p]);
  }
  return std::nullopt;
}

// The mono frames decoded from where the demuxer stood, and the granule
// position of the first of them once two pages have placed it alike.
struct Clocked {
  std::vector<float> mono;
  std::optional<std::int64_t> first_granule;
  std::optional<std::int64_t> last_placed;  // where the last page placed it
  bool ended = false;

  void place_by(const Input& in, std::int64_t page) {
    const std::optional<std::int64_t> granule = page_granule(in, page);
    if (!granule || first_granule) return;
    const std::int64_t here = *granule - static_cast<std::int64_t>(mono.size());
    if (last_placed == here) first_granule = here;
    last_placed = here;
  }
};

// Appends the mono of every frame the decoder holds; false for a sample format not known.
bool take_frames(Opened& o, AVFrame* frame, std::vector<float>& interleaved, Clocked& c) {
  while (avcodec_receive_frame(o.dec.get(), frame) >= 0) {
    const std::size_t channels = frame->ch_layout.nb_channels > 0 ? std::size_t(frame->ch_layout.nb_channels) : 1;
    const bool ok = frame_samples(frame, channels, interleaved);
    av_frame_unref(frame);
    if (!ok) return false;
    append_mono(c.mono, interleaved.data(), interleaved.size(), channels);
  }
  return true;
}

// Decodes from where the demuxer stands until `enough` holds or the track
// ends, placing the frames at each change of page; false on an error.
template <class Enough>
bool decode_clocked(Opened& o, const Input& in, Clocked& c, Enough enough) {
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return false;
  std::vector<float> interleaved;
  std::int64_t page = -1;  // where the packets last sent lie
  while (!enough(c)) {
    const int err = av_read_frame(o.fmt.get(), pkt.get());
    if (err == AVERROR_EOF) {
      c.ended = true;
      break;
    }
    if (err < 0) return false;
    if (pkt->stream_index != o.st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (pkt->pos >= 0 && pkt->pos != page) {
      if (page >= 0) c.place_by(in, page);
      page = pkt->pos;
    }
    const int sent = avcodec_send_packet(o.dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    if (!take_frames(o, frame.get(), interleaved, c)) return false;
  }
  if (!c.ended) return true;
  if (avcodec_send_packet(o.dec.get(), nullptr) >= 0 && !take_frames(o, frame.get(), interleaved, c)) return false;
  if (page >= 0) c.place_by(in, page);
  return true;
}

}  // namespace

bool ogg_chained(const Input& in) {
  std::uint8_t head[kPageHeadBytes];
  if (read_at(in, 0, head, sizeof head) != sizeof head || std::memcmp(head, "OggS", 4) != 0) return false;
  const std::optional<std::uint32_t> last = last_page_serial(in);
  return last && *last != page_serial(head);
}

std::optional<MonoPart> vorbis_part(Opened& o, const Input& in, std::uint64_t first, std::uint64_t end) {
  const auto first_i = static_cast<std::int64_t>(first), end_i = static_cast<std::int64_t>(end);
  const std::int64_t target = std::max<std::int64_t>(0, first_i - static_cast<std::int64_t>(kSettleS * o.rate));
  Clocked c;
  std::int64_t at = 0;  // the whole decode's frame of c.mono's first
  if (target == 0) {
    // Near the start, decoded as the whole decode is.
    if (!decode_clocked(o, in, c, [&](const Clocked& s) { return static_cast<std::int64_t>(s.mono.size()) >= end_i; }))
      return std::nullopt;
  } else {
    Clocked start;
    if (!decode_clocked(o, in, start, [](const Clocked& s) { return s.first_granule.has_value(); }) ||
        !start.first_granule)
      return std::nullopt;
    const std::int64_t origin = *start.first_granule;  // the granule of the whole decode's first frame
    const std::int64_t ts = av_rescale_q(target + origin, AVRational{1, static_cast<int>(o.rate)}, o.st->time_base);
    if (avformat_seek_file(o.fmt.get(), o.st->index, INT64_MIN, ts, ts, 0) < 0) return std::nullopt;
    avcodec_flush_buffers(o.dec.get());
    auto enough = [&](const Clocked& s) {
      return s.first_granule && *s.first_granule - origin + static_cast<std::int64_t>(s.mono.size()) >= end_i;
    };
    if (!decode_clocked(o, in, c, enough) || !c.first_granule) return std::nullopt;
    at = *c.first_granule - origin;
  }
  if (at > first_i) return std::nullopt;  // the seek landed past the part
  const auto size = static_cast<std::int64_t>(c.mono.size());
  MonoPart part;
  part.sample_rate = o.rate;
  part.first_frame = first;
  part.samples.assign(c.mono.begin() + std::min(size, first_i - at), c.mono.begin() + std::min(size, end_i - at));
  part.to_end = c.ended && at + size < end_i;
  return part;
}

}  // namespace tavrik::decode
