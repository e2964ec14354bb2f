#include "decode/index_store.h"

#include <cstdint>
#include <span>

#include "decode/part_input.h"
#include "model/song_id.h"

namespace tavrik::decode {
namespace {

// The file: this mark, the input (its size, change time and sample), the
// lead-in, the packet count, each packet as the steps from the one before,
// then the hash of all that. Steps are small (an MP3 packet is a few hundred
// bytes and 1152 frames), so a 60-minute song's index is about 0.8 MB.
constexpr std::string_view kMark = "tavrik packets 1\n";
constexpr std::size_t kHashChars = 16;

// Unsigned numbers seven bits a byte, the lowest first, the high bit telling that more follow.
void put(std::string& out, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
  out.push_back(static_cast<char>(v));
}

struct Reader {
  std::string_view rest;
  bool ok = true;

  std::uint64_t get() {
    std::uint64_t v = 0;
    for (unsigned shift = 0; ok; shift += 7) {
      if (rest.empty() || shift > 63) break;
      const auto b = static_cast<std::uint8_t>(rest.front());
      rest.remove_prefix(1);
      v |= std::uint64_t{b & 0x7fu} << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }

  std::string_view take(std::size_t n) {
    if (rest.size() < n) {
      ok = false;
      return {};
    }
    std::string_view got = rest.substr(0, n);
    rest.remove_prefix(n);
    return got;
  }
};

std::string hash_of(std::string_view bytes) {
  SongIdHash hash;
  hash.add(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash.id();
}

void put_input(std::string& out, const IndexedInput& input) {
  put(out, input.size);
  put(out, static_cast<std::uint64_t>(input.changed_ns));
  put(out, input.sampled.size());
  out += input.sampled;
}

// The packets after the count; false when they do not follow one another
// within the input.
bool get_packets(Reader& r, std::uint64_t count, std::uint64_t size, PacketIndex& index) {
  std::uint64_t pos = 0, frame = 0;
  for (std::uint64_t i = 0; i < count && r.ok; ++i) {
    const std::uint64_t pos_step = r.get(), frame_step = r.get();
    if ((i > 0 && pos_step == 0) || pos_step >= size - pos) return false;
    pos += pos_step;
    frame += frame_step >> 1;
    PacketIndex::Packet p{static_cast<std::int64_t>(pos), frame};
    if (frame_step & 1) {
      const std::uint64_t start = r.get(), end = r.get();
      if (start > UINT32_MAX || end > UINT32_MAX) return false;
      p.trim_start = static_cast<std::uint32_t>(start);
      p.trim_end = static_cast<std::uint32_t>(end);
    }
    index.packets.push_back(p);
  }
  return r.ok;
}

}  // namespace

std::filesystem::path packet_index_file_path(const std::filesystem::path& data_dir, std::string_view song_id) {
  return data_dir / "analyses" / (std::string(song_id) + ".packets");
}

std::string packet_index_bytes(const KeptPacketIndex& kept) {
  const PacketIndex& index = *kept.index;
  std::string out(kMark);
  put_input(out, kept.input);
  put(out, index.lead_in_frames);
  put(out, index.packets.size());
  std::int64_t pos = 0;
  std::uint64_t frame = 0;
  for (const PacketIndex::Packet& p : index.packets) {
    const bool trims = p.trim_start || p.trim_end;
    put(out, static_cast<std::uint64_t>(p.pos - pos));
    put(out, ((p.frame - frame) << 1) | (trims ? 1 : 0));
    if (trims) {
      put(out, p.trim_start);
      put(out, p.trim_end);
    }
    pos = p.pos;
    frame = p.frame;
  }
  out += hash_of(out);
  return out;
}

std::shared_ptr<const PacketIndex> packet_index_of_bytes(std::string_view bytes, const IndexedInput& input) {
  if (bytes.size() < kMark.size() + kHashChars || !bytes.starts_with(kMark)) return nullptr;
  const std::string_view body = bytes.substr(0, bytes.size() - kHashChars);
  if (hash_of(body) != bytes.substr(body.size())) return nullptr;
  std::string expected;
  put_input(expected, input);
  Reader r{body.substr(kMark.size())};
  if (r.take(expected.size()) != expected) return nullptr;
  auto index = std::make_shared<PacketIndex>();
  index->lead_in_frames = r.get();
  const std::uint64_t count = r.get();
  // Each packet takes two bytes at least: a count past that is not believed.
  if (!r.ok || count == 0 || count > r.rest.size() / 2) return nullptr;
  index->packets.reserve(count);
  if (!get_packets(r, count, input.size, *index) || !r.rest.empty()) return nullptr;
  if (index->lead_in_frames != index->packets.front().trim_start) return nullptr;
  return index;
}

std::optional<std::string> write_packet_index_file(const std::filesystem::path& path, const KeptPacketIndex& kept,
                                                   const FileWriter& write) {
  return write(path, packet_index_bytes(kept));
}

std::shared_ptr<const PacketIndex> song_packet_index(Opened& o, const PacketIndexKey& key, const IndexStore* store) {
  bool read_anew = false;
  std::shared_ptr<const PacketIndex> index = packet_index(key, [&]() -> std::shared_ptr<const PacketIndex> {
    if (store)
      if (std::optional<std::string> bytes = read_whole_file(store->file))
        if (auto kept = packet_index_of_bytes(*bytes, key.input)) return kept;
    read_anew = true;
    return read_packet_index(o.fmt.get(), o.st, o.rate);
  });
  // Written once the asks that waited for the read have it.
  if (read_anew && index && store) write_packet_index_file(store->file, {index, key.input}, store->write);
  return index;
}

}  // namespace tavrik::decode
