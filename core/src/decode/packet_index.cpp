#include "decode/packet_index.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <span>

#include "model/song_id.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace tavrik::decode {
namespace {

// A 60-minute MP3 has about 150,000 packets, 3.6 MB of index: a few files'
// worth stays while the listener goes back and forth between songs.
constexpr std::size_t kKeptIndexes = 4;
// An input's sample: this many stretches of this many bytes, from its first
// to its last byte, read on every ask of a part (a few page-cache reads).
constexpr std::uint64_t kSamples = 8;
constexpr std::size_t kSampleBytes = 4096;

struct Kept {
  PacketIndexKey key;
  std::shared_ptr<const PacketIndex> index;
};

using Pending = std::shared_future<std::shared_ptr<const PacketIndex>>;

struct Reading {
  PacketIndexKey key;
  Pending index;
};

std::mutex kept_mutex;
std::vector<Kept> kept;        // the most recent first, under kept_mutex
std::vector<Reading> reading;  // indexes being read, under kept_mutex

void read_trim(const AVPacket* pkt, PacketIndex::Packet& p) {
  std::size_t size = 0;
  const std::uint8_t* d = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (!d || size < 8) return;
  std::memcpy(&p.trim_start, d, 4);  // little-endian on every machine this runs on
  std::memcpy(&p.trim_end, d + 4, 4);
}

}  // namespace

std::size_t PacketIndex::packet_before(std::uint64_t frame, std::uint64_t settle_frames) const {
  const std::uint64_t want = frame > settle_frames ? frame - settle_frames : 0;
  auto it = std::upper_bound(packets.begin(), packets.end(), want,
                             [](std::uint64_t f, const Packet& p) { return f < p.frame; });
  return it == packets.begin() ? 0 : static_cast<std::size_t>(it - packets.begin() - 1);
}

const PacketIndex::Packet* PacketIndex::at(std::int64_t pos) const {
  auto it = std::lower_bound(packets.begin(), packets.end(), pos, [](const Packet& p, std::int64_t x) { return p.pos < x; });
  return it != packets.end() && it->pos == pos ? &*it : nullptr;
}

std::string sample_input(std::uint64_t size, const ReadAt& read) {
  SongIdHash hash;
  std::vector<std::uint8_t> buf(kSampleBytes);
  const std::uint64_t last = size > kSampleBytes ? size - kSampleBytes : 0;
  for (std::uint64_t i = 0; i < kSamples; ++i) {
    const std::uint64_t pos = last * i / (kSamples - 1);
    hash.add(std::span(buf.data(), read(pos, buf.data(), buf.size())));
  }
  return hash.id();
}

bool placed_by_index(const char* format) {
  return std::strcmp(format, "mp3") == 0 || std::strcmp(format, "aac") == 0;
}

void PacketIndexer::start(const AVFormatContext* fmt, const AVStream* stream, std::uint32_t rate) {
  stream_ = stream;
  rate_ = rate;
  index_ = rate > 0 && placed_by_index(fmt->iformat->name) ? std::make_shared<PacketIndex>() : nullptr;
}

void PacketIndexer::add(const AVPacket* pkt) {
  if (!index_ || !whole_ || pkt->stream_index != stream_->index) return;
  if (pkt->duration <= 0 || pkt->pos < 0 || (!index_->packets.empty() && pkt->pos <= index_->packets.back().pos)) {
    whole_ = false;
    return;
  }
  const AVRational frames_tb{1, static_cast<int>(rate_)};
  PacketIndex::Packet p{pkt->pos, static_cast<std::uint64_t>(av_rescale_q(length_tb_, stream_->time_base, frames_tb))};
  read_trim(pkt, p);
  length_tb_ += pkt->duration;
  index_->packets.push_back(p);
}

std::shared_ptr<const PacketIndex> PacketIndexer::take() {
  std::shared_ptr<PacketIndex> index = std::move(index_);
  if (!whole_ || !index || index->packets.empty()) return nullptr;
  index->lead_in_frames = index->packets.front().trim_start;
  return index;
}

std::shared_ptr<const PacketIndex> read_packet_index(AVFormatContext* fmt, const AVStream* stream,
                                                     std::uint32_t rate) {
  PacketIndexer indexer;
  indexer.start(fmt, stream, rate);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return nullptr;
  while (av_read_frame(fmt, pkt) >= 0) {
    indexer.add(pkt);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return indexer.take();
}

std::shared_ptr<const PacketIndex> packet_index(const PacketIndexKey& key,
                                                const std::function<std::shared_ptr<const PacketIndex>()>& read) {
  if (key.source.empty()) return read();
  std::promise<std::shared_ptr<const PacketIndex>> mine;
  Pending other;
  {
    std::lock_guard lock(kept_mutex);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.key == key; });
    if (it != kept.end()) {
      std::rotate(kept.begin(), it, it + 1);
      return kept.front().index;
    }
    // An ask of a file whose index is being read waits for that read (a first
    // part's pieces are asked together); no ask waits behind another file's.
    auto r = std::find_if(reading.begin(), reading.end(), [&](const Reading& x) { return x.key == key; });
    if (r != reading.end()) other = r->index;
    else reading.push_back({key, mine.get_future().share()});
  }
  if (other.valid()) return other.get();
  std::shared_ptr<const PacketIndex> index;
  try {
    index = read();
  } catch (...) {
    std::lock_guard lock(kept_mutex);
    std::erase_if(reading, [&](const Reading& x) { return x.key == key; });
    mine.set_exception(std::current_exception());
    throw;
  }
  std::lock_guard lock(kept_mutex);
  std::erase_if(reading, [&](const Reading& x) { return x.key == key; });
  if (index) {
    std::erase_if(kept, [&](const Kept& k) { return k.key == key; });
    kept.insert(kept.begin(), Kept{key, index});
    if (kept.size() > kKeptIndexes) kept.pop_back();
  }
  // A failed read is not kept: those waiting on it decode from the start, as it does.
  mine.set_value(index);
  return index;
}

}  // namespace tavrik::decode
