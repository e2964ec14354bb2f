/*
 * Writes and parses a small binary format: a fixed head, length-prefixed names, then each stem's
 * 16-bit samples in turn, with all numbers little-endian whatever the machine. No offsets are
 * stored; the reader derives them from the frame count, which is why the writer pads every stem to
 * the same length. The reader checks each length against the bytes it has before using it. A
 * single stem can also travel as a block with its own 8-byte head, which is decoded back to
 * floats.
 */
#include "stems/stems_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json/de.h"

namespace tavrik::stems {
namespace {

constexpr char kMagic[8] = {'V', 'Y', 'X', 'S', 'T', 'E', 'M', '1'};
constexpr std::size_t kFixedHeadBytes = 20;  // magic, rate, frames, count

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_i16(std::string& out, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<char>(u & 0xff));
  out.push_back(static_cast<char>(u >> 8));
}

std::uint32_t get_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so the bytes 22 56 00 00 (hex) give 0x5622, which is 22050.
  // The unsigned cast keeps bytes above 0x7f from being sign-extended.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

std::int16_t encode_stem_sample(float x) {
  // Must come before the clamp, which lets NaN through to an integer conversion with no defined
  // result.
  if (std::isnan(x)) return 0;
  const double clamped = std::clamp(static_cast<double>(x), -1.0, 1.0);
  return static_cast<std::int16_t>(std::round(clamped * 32767.0));  // std::round: halves away from zero
}

std::string stems_file_head(std::uint32_t sample_rate, std::size_t frames, std::span<const std::string_view> names) {
  std::string out;
  out.append(kMagic, sizeof kMagic);
  put_u32(out, sample_rate);
  put_u32(out, static_cast<std::uint32_t>(frames));
  put_u32(out, static_cast<std::uint32_t>(names.size()));
  for (std::string_view name : names) {
    out.push_back(static_cast<char>(name.size() & 0xff));
    out.append(name);
  }
  return out;
}

void encode_stem_samples(std::span<const float> samples, std::string& out) {
  for (float x : samples) put_i16(out, encode_stem_sample(x));
}

std::string write_stems_file(std::uint32_t sample_rate, std::span<const StemTrack> stems) {
  std::size_t frames = 0;
  std::vector<std::string_view> names;
  for (const StemTrack& s : stems) {
    frames = std::max(frames, s.samples.size());
    names.push_back(s.name);
  }
  std::string out = stems_file_head(sample_rate, frames, names);
  out.reserve(out.size() + stems.size() * frames * 2);
  for (const StemTrack& s : stems) {
    encode_stem_samples(s.samples, out);
    // Keeps stem i at the head's size plus 2 * frames * i: beside a stem of 10 samples, one of 7
    // gets 6 zero bytes.
    out.append(2 * (frames - s.samples.size()), '\0');  // encode_stem_sample(0) is 0
  }
  return out;
}

std::optional<StemsHeader> read_stems_file(std::string_view head, std::uint64_t file_length) {
  // Only the first block is trusted as header; lengths inside it are checked
  // against what was actually read.
  head = head.substr(0, std::min(head.size(), kHeadBytes));
  if (head.size() < kFixedHeadBytes || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  StemsHeader h;
  h.sample_rate = get_u32(head, 8);
  h.frames = get_u32(head, 12);
  const std::uint32_t count = get_u32(head, 16);
  // Checked before the reserve, so a damaged count cannot ask for a huge allocation.
  if (count > kMaxStems) return std::nullopt;

  std::size_t at = kFixedHeadBytes;
  std::vector<std::string> names;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at >= head.size()) return std::nullopt;
    const std::size_t len = static_cast<unsigned char>(head[at++]);
    // The subtraction cannot wrap, because at was below head.size() before the length byte was
    // taken.
    if (len > head.size() - at) return std::nullopt;
    std::string_view name = head.substr(at, len);
    if (!json::valid_utf8(name)) return std::nullopt;
    names.emplace_back(name);
    at += len;
  }

  // 64-bit arithmetic, as twice a large 32-bit frame count would overflow 32 bits.
  const std::uint64_t stem_bytes = 2ull * h.frames;
  h.stems.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    StemEntry e;
    e.name = std::move(names[i]);
    // With stems "kick" and "hat" the samples begin at 20 + 5 + 4 = 29, so at 100 frames they span
    // 29 to 229 and 229 to 429.
    e.start = at + i * stem_bytes;  // at most 4096 + 64 * 2^33: no overflow
    e.end = e.start + stem_bytes;
    // Bytes left over after the last stem are accepted.
    if (e.end > file_length) return std::nullopt;
    h.stems.push_back(std::move(e));
  }
  return h;
}

std::string stem_audio_block(const StemsHeader& header, std::string_view stem_bytes) {
  std::string out;
  out.reserve(8 + stem_bytes.size());
  put_u32(out, header.sample_rate);
  put_u32(out, header.frames);
  out.append(stem_bytes);
  return out;
}

json::Result<StemSamples> stem_samples_of_block(std::string_view block) {
  // Also keeps block.size() - 8 below from wrapping around.
  if (block.size() <= 7) return json::Result<StemSamples>::failure("bad track");
  StemSamples s;
  s.sample_rate = get_u32(block, 0);
  // A 13-byte block that claims 4 samples yields (13 - 8) / 2 = 2, and the odd byte is ignored.
  const std::size_t n = std::min<std::size_t>(get_u32(block, 4), (block.size() - 8) / 2);
  s.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto lo = static_cast<unsigned char>(block[8 + 2 * i]);
    const auto hi = static_cast<unsigned char>(block[9 + 2 * i]);
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    // Encoding scales by 32767 but this divides by 32768, so a full-scale 1.0 comes back as about
    // 0.99997.
    s.samples[i] = static_cast<float>(v) * (1.0f / 32768.0f);
  }
  return s;
}

}  // namespace tavrik::stems
