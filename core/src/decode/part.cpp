#include "decode/part.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "decode/av_shared.h"
#include "decode/index_store.h"
#include "decode/packet_index.h"
#include "decode/part_input.h"
#include "decode/vorbis_part.h"
#include "dsp/parallel.h"
#include "dsp/scratch_file.h"

namespace tavrik::decode {
namespace {

// A lossy decoder started this far ahead of a part gives the whole decode's
// samples by the part's start: its state reaches back a block or two (and an
// MP3 frame's bits at most 511 bytes), far less than this.
constexpr double kSettleS = 0.5;
// An Opus decoder predicts each frame's band energies from the last frame's,
// so a difference in its state shrinks by a part each frame and takes longer
// to leave no trace in a float.
constexpr double kLongSettleS = 2.0;


// How a part of the container is reached.
enum class Reach {
  Timestamp,  // a seek lands on a packet whose time stamp is its exact sample
  Index,      // the time stamps after a seek are estimates; the packet index places them
  None,       // decoded from the start
};

// Ogg pages carry the exact sample of their last packet, and MP4's sample
// tables that of every packet (its edit list's lead-in is cut after a seek as
// from the start). Vorbis in Ogg is placed by its pages (vorbis_part.h).
Reach reach_of(const char* format) {
  for (const char* exact : {"wav", "w64", "aiff", "flac", "ogg", "mov,mp4,m4a,3gp,3g2,mj2"})
    if (std::strcmp(format, exact) == 0) return Reach::Timestamp;
  return placed_by_index(format) ? Reach::Index : Reach::None;
}

// Gathers the frames [first, end) of the whole decode from decoded frames,
// each placed at the whole decode's frame where it starts (negative for
// frames the whole decode cuts as a lead-in).
struct Gather {
  std::uint64_t first = 0, end = 0;
  std::vector<float> mono;
  std::optional<std::int64_t> next;  // where the frame after the last one taken starts
  bool broken = false;               // a gap or an overlap: the positions cannot be trusted
  bool counting = false;             // decoded from the song's start: frames are placed by their count

  bool done() const { return broken || (next && *next >= static_cast<std::int64_t>(end)); }

  void take(std::int64_t at, const std::vector<float>& interleaved, std::size_t channels) {
    const auto n = static_cast<std::int64_t>(interleaved.size() / channels);
    const auto first_i = static_cast<std::int64_t>(first);
    // The first packets after a seek may carry estimated time stamps (Ogg),
    // so frames before the part only place the next; within it, the frames
    // must follow one another exactly.
    const bool gathering = !mono.empty();
    if ((gathering && at != *next) || (!gathering && at > first_i)) {  // a gap, an overlap, or a seek past the part
      broken = true;
      return;
    }
    next = at + n;
    const std::int64_t to = at + n;
    const std::int64_t from = std::max(at, first_i);
    if (to <= from) return;
    append_mono(mono, interleaved.data() + static_cast<std::size_t>(from - at) * channels,
                static_cast<std::size_t>(to - from) * channels, channels);
  }
};

// Decodes from where the container stands until the part is gathered or the
// track ends. `prepare` may set a packet's fields before it is decoded;
// `place` gives the whole decode's frame of a decoded frame's time stamp.
template <class Prepare, class Place>
bool decode_part(Opened& o, Gather& g, bool& ended, Prepare prepare, Place place) {
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return false;
  std::vector<float> interleaved;
  auto drain = [&] {
    while (!g.done() && avcodec_receive_frame(o.dec.get(), frame.get()) >= 0) {
      const std::int64_t ts = frame->best_effort_timestamp;
      const std::size_t channels = frame->ch_layout.nb_channels > 0 ? std::size_t(frame->ch_layout.nb_channels) : 1;
      const bool ok = frame_samples(frame.get(), channels, interleaved);
      av_frame_unref(frame.get());
      if (!ok) return false;
      if (interleaved.empty()) continue;
      // A frame without a time stamp follows the one before (some containers
      // stamp one packet of a page); one before any placed frame is dropped.
      if (g.counting) g.take(g.next.value_or(0), interleaved, channels);
      else if (ts != AV_NOPTS_VALUE) g.take(place(ts), interleaved, channels);
      else if (g.next) g.take(*g.next, interleaved, channels);
    }
    return true;
  };
  ended = false;
  while (!g.done()) {
    const int err = av_read_frame(o.fmt.get(), pkt.get());
    if (err == AVERROR_EOF) {
      ended = true;
      break;
    }
    if (err < 0) return false;
    if (pkt->stream_index != o.st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    // A packet the decoder refuses is one the whole decode skips over, which
    // moves what follows: such a part is left to the whole decode.
    const bool ready = prepare(pkt.get());
    const int sent = ready ? avcodec_send_packet(o.dec.get(), pkt.get()) : -1;
    av_packet_unref(pkt.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    if (!drain()) return false;
  }
  if (ended && avcodec_send_packet(o.dec.get(), nullptr) >= 0 && !drain()) return false;
  return !g.broken;
}

MonoPart part_of(Gather& g, bool ended, std::uint32_t rate) {
  const bool short_of = g.mono.size() < g.end - g.first;
  return MonoPart{std::move(g.mono), g.first, rate, ended && short_of};
}

// The time stamp, in frames, of the whole decode's first frame: where the
// container's clock stands at it (past a lead-in the decoder cuts, or a
// stream that starts late). Read by decoding from where the demuxer stands,
// as a frame's stamp less the frames before it, once the settling time is
// decoded: Ogg stamps its first page's packets by guessed lengths.
std::optional<std::int64_t> first_frame_at(Opened& o) {
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return std::nullopt;
  const AVRational frames_tb{1, static_cast<int>(o.rate)};
  const auto enough = static_cast<std::int64_t>(kLongSettleS * o.rate);
  std::optional<std::int64_t> origin;
  std::int64_t decoded = 0;
  while (decoded < enough && av_read_frame(o.fmt.get(), pkt.get()) >= 0) {
    const bool ours = pkt->stream_index == o.st->index;
    const int sent = ours ? avcodec_send_packet(o.dec.get(), pkt.get()) : 0;
    av_packet_unref(pkt.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) return std::nullopt;
    while (avcodec_receive_frame(o.dec.get(), frame.get()) >= 0) {
      const std::int64_t ts = frame->best_effort_timestamp;
      const int n = frame->nb_samples;
      av_frame_unref(frame.get());
      if (n <= 0) continue;
      if (ts == AV_NOPTS_VALUE) {
        if (!origin) return std::nullopt;
      } else {
        origin = av_rescale_q(ts, o.st->time_base, frames_tb) - decoded;
      }
      decoded += n;
    }
  }
  return origin;
}

// The frames of an MP4 track as its edit list states them, which the whole
// decode keeps to; nothing for other containers.
std::optional<std::uint64_t> stated_length(const Opened& o) {
  if (std::strncmp(o.fmt->iformat->name, "mov,", 4) != 0 || o.st->duration == AV_NOPTS_VALUE || o.st->duration <= 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(av_rescale_q(o.st->duration, o.st->time_base, AVRational{1, static_cast<int>(o.rate)}));
}

double settle_s(const Opened& o) { return o.dec->codec_id == AV_CODEC_ID_OPUS ? kLongSettleS : kSettleS; }

// `known_origin`: first_frame_at's answer for this input, when read before.
std::optional<MonoPart> by_timestamp(Opened& o, Gather& g, std::optional<std::int64_t> known_origin = std::nullopt) {
  const AVRational frames_tb{1, static_cast<int>(o.rate)};
  const auto settle = static_cast<std::int64_t>(settle_s(o) * o.rate);
  const std::int64_t target = std::max<std::int64_t>(0, static_cast<std::int64_t>(g.first) - settle);
  // A part that starts within the settling time is decoded as the whole
  // decode is, from the start, with the same decoder state and frame count.
  std::optional<std::int64_t> origin;
  if (target > 0) {
    origin = known_origin ? known_origin : first_frame_at(o);
    if (!origin) return std::nullopt;
    const std::int64_t ts = av_rescale_q(target + *origin, frames_tb, o.st->time_base);
    if (avformat_seek_file(o.fmt.get(), o.st->index, INT64_MIN, ts, ts, 0) < 0) return std::nullopt;
    avcodec_flush_buffers(o.dec.get());
  }
  // The whole decode ends an MP4 track at its stated length, past the encoder's padding.
  const std::optional<std::uint64_t> length = stated_length(o);
  const bool cut = length && g.end > *length;
  if (cut) g.end = std::max(*length, g.first);
  bool ended = false;
  g.counting = !origin;
  auto place = [&](std::int64_t t) { return av_rescale_q(t, o.st->time_base, frames_tb) - *origin; };
  if (!decode_part(o, g, ended, [](AVPacket*) { return true; }, place)) return std::nullopt;
  g.mono.resize(std::min<std::size_t>(g.mono.size(), g.end - g.first));
  MonoPart part = part_of(g, ended, o.rate);
  part.to_end = part.to_end || cut;
  return part;
}

// The decoder's trim of a packet set to what the demuxer asks when the track
// is read from its start: after a seek it may ask the lead-in's trim again.
bool set_trim(AVPacket* pkt, const PacketIndex::Packet& p) {
  std::size_t size = 0;
  std::uint8_t* d = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (!d && (p.trim_start || p.trim_end)) {
    size = 10;
    d = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, size);
    if (!d) return false;
    std::memset(d, 0, size);
  }
  if (!d || size < 8) return true;
  std::memcpy(d, &p.trim_start, 4);
  std::memcpy(d + 4, &p.trim_end, 4);
  return true;
}

std::optional<MonoPart> by_index_of(Opened& o, Gather& g, std::shared_ptr<const PacketIndex> index) {
  const auto settle = static_cast<std::uint64_t>(kSettleS * o.rate);
  const std::size_t k = index->packet_before(g.first + index->lead_in_frames, settle);
  const std::int64_t pos = index->packets[k].pos;
  if (avformat_seek_file(o.fmt.get(), o.st->index, INT64_MIN, pos, pos, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
  avcodec_flush_buffers(o.dec.get());
  // A packet's time stamp becomes its first frame counted from the track's
  // first packet, which the decoder moves past any frames it trims.
  o.dec->pkt_timebase = AVRational{1, static_cast<int>(o.rate)};
  auto prepare = [&](AVPacket* pkt) {
    const PacketIndex::Packet* p = index->at(pkt->pos);
    if (!p) return false;
    pkt->pts = pkt->dts = static_cast<std::int64_t>(p->frame);
    pkt->duration = 0;
    return set_trim(pkt, *p);
  };
  const auto lead_in = static_cast<std::int64_t>(index->lead_in_frames);
  bool ended = false;
  if (!decode_part(o, g, ended, prepare, [&](std::int64_t ts) { return ts - lead_in; })) return std::nullopt;
  return part_of(g, ended, o.rate);
}

std::optional<MonoPart> by_index(Opened& o, Gather& g, const PacketIndexKey& key, const IndexStore* store) {
  std::shared_ptr<const PacketIndex> index = song_packet_index(o, key, store);
  if (!index) return std::nullopt;
  return by_index_of(o, g, std::move(index));
}

// The part by a seek, or nothing when the format or the file does not allow
// one that places it exactly.
std::optional<MonoPart> seek_part(Input& in, const std::optional<std::string>& hint, double start_s, double length_s,
                                  PacketIndexKey& key, const IndexStore* store) {
  Opened o;
  if (!open_input(o, in, hint)) return std::nullopt;
  Gather g;
  g.first = static_cast<std::uint64_t>(std::floor(start_s * o.rate));
  g.end = g.first + static_cast<std::uint64_t>(std::ceil(length_s * o.rate));
  const bool ogg = std::strcmp(o.fmt->iformat->name, "ogg") == 0;
  if (ogg && ogg_chained(in)) return std::nullopt;
  if (ogg && o.dec->codec_id == AV_CODEC_ID_VORBIS) return vorbis_part(o, in, g.first, g.end);
  const Reach reach = reach_of(o.fmt->iformat->name);
  if (reach == Reach::None) return std::nullopt;
  if (reach == Reach::Timestamp) return by_timestamp(o, g);
  key.input.sampled = sample_of(in);
  return by_index(o, g, key, store);
}

// The part cut from a decode that starts at the song's start and ends once it is passed.
Result<MonoPart> from_start(const std::vector<std::uint8_t>* held, const std::string& path, std::string_view name,
                            std::string_view mime, double start_s, double length_s) {
  auto mono = decode_song_mono(held, path, name, mime, start_s + length_s);
  if (!mono) return Result<MonoPart>::failure(mono.error());
  MonoPart part;
  part.sample_rate = mono->sample_rate;
  const std::size_t total = mono->samples.size();
  const auto first = static_cast<std::size_t>(std::floor(start_s * part.sample_rate));
  const auto end = first + static_cast<std::size_t>(std::ceil(length_s * part.sample_rate));
  part.first_frame = first;
  part.to_end = total < end;
  part.from_start = true;
  part.samples.assign(mono->samples.begin() + static_cast<std::ptrdiff_t>(std::min(first, total)),
                      mono->samples.begin() + static_cast<std::ptrdiff_t>(std::min(end, total)));
  return part;
}

void zero_non_finite(std::vector<float>& v) {
  for (float& x : v)
    if (!std::isfinite(x)) x = 0.0f;
}

std::optional<std::string> hint_of(std::string_view name, std::string_view mime) {
  std::optional<std::string> hint = format_hint(name);
  return hint ? hint : format_hint(mime);
}

}  // namespace

Result<MonoPart> decode_song_mono_part(const std::vector<std::uint8_t>* held, const std::string& path,
                                       std::string_view name, std::string_view mime, double start_s,
                                       double length_s, const IndexStore* store) {
  using R = Result<MonoPart>;
  if (!std::isfinite(start_s) || !std::isfinite(length_s) || start_s < 0 || length_s < 0)
    return R::failure("bad part of the song");
  const std::optional<std::string> hint = hint_of(name, mime);
  Input in;
  PacketIndexKey key;
  open_part_input(held, path, hint, store, in, key);
  if (in.size > 0) {
    if (std::optional<MonoPart> part = seek_part(in, hint, start_s, length_s, key, store)) {
      zero_non_finite(part->samples);
      return std::move(*part);
    }
  }
  return from_start(held, path, name, mime, start_s, length_s);
}

void prepare_song_parts(const std::vector<std::uint8_t>* held, const std::string& path, std::string_view name,
                        std::string_view mime, const IndexStore* store) {
  const std::optional<std::string> hint = hint_of(name, mime);
  Input in;
  PacketIndexKey key;
  open_part_input(held, path, hint, store, in, key);
  Opened o;
  if (key.source.empty() || !open_input(o, in, hint) || reach_of(o.fmt->iformat->name) != Reach::Index) return;
  key.input.sampled = sample_of(in);
  song_packet_index(o, key, store);
}

namespace {

// A long song's pieces: long enough that the settling time decoded before
// each costs little, short enough that each thread holds little and gets
// several.
constexpr double kPieceS = 30.0;
// Room in a piece's buffer for the frames of its last packet past its end
// (an MP3 frame is 1,152, a FLAC block at most 65,535).
constexpr std::size_t kPieceSlackFrames = 65536;

// How a piece came out: its frames, or a failure (no exact place, a refused
// packet, a write that failed).
struct PieceOutcome {
  std::size_t frames = 0;
  bool done = false;
};

// The frames the container states for the track, or nothing.
std::optional<std::uint64_t> stated_frames(const Opened& o) {
  const AVRational frames_tb{1, static_cast<int>(o.rate)};
  if (o.st->duration != AV_NOPTS_VALUE && o.st->duration > 0)
    return static_cast<std::uint64_t>(av_rescale_q(o.st->duration, o.st->time_base, frames_tb));
  if (o.fmt->duration != AV_NOPTS_VALUE && o.fmt->duration > 0)
    return static_cast<std::uint64_t>(av_rescale(o.fmt->duration, o.rate, AV_TIME_BASE));
  return std::nullopt;
}

}  // namespace

std::optional<Result<DecodedMono>> decode_song_mono_pieces(const std::vector<std::uint8_t>* held,
                                                           const std::string& path, std::string_view name,
                                                           std::string_view mime, const DecodeStop& stop,
                                                           const SpillLong& spill, KeptPacketIndex* packets) {
  using R = Result<DecodedMono>;
  if (dsp::parallel_width() < 2) return std::nullopt;
  const std::optional<std::string> hint = hint_of(name, mime);
  IndexedInput input;
  struct stat sb {};
  if (packets && !held && ::stat(path.c_str(), &sb) == 0) input.changed_ns = changed_ns(sb);
  Input in;
  PacketIndexKey key;
  open_part_input(held, path, hint, nullptr, in, key);
  Opened o;
  if (in.size <= 0 || !open_input(o, in, hint) || o.rate == 0) return std::nullopt;
  // Formats whose pieces are known to be the whole decode's very samples:
  // not AAC, whose parts redraw its noise, nor Ogg, whose pages only place a
  // part, nor AIFF, whose pieces do not all come out placed.
  bool exact = false;
  for (const char* f : {"wav", "w64", "flac", "mp3"}) exact = exact || std::strcmp(o.fmt->iformat->name, f) == 0;
  if (!exact) return std::nullopt;
  const Reach reach = reach_of(o.fmt->iformat->name);
  if (reach == Reach::None) return std::nullopt;
  // A song that is not long is held in memory, as the whole decode holds it.
  const std::optional<std::uint64_t> stated = stated_frames(o);
  if (!stated || static_cast<double>(*stated) < spill.from_seconds * o.rate) return std::nullopt;
  input.size = static_cast<std::uint64_t>(in.size);
  input.sampled = sample_of(in);
  std::shared_ptr<const PacketIndex> index;
  std::optional<std::int64_t> origin;
  if (reach == Reach::Index) {
    key.input.sampled = input.sampled;
    index = song_packet_index(o, key, nullptr);
    if (!index || index->packets.empty()) return std::nullopt;
  } else {
    origin = first_frame_at(o);
    if (!origin) return std::nullopt;
  }
  const std::size_t channels = o.dec->ch_layout.nb_channels > 0 ? std::size_t(o.dec->ch_layout.nb_channels) : 1;
  const std::uint32_t rate = o.rate;
  const auto piece = static_cast<std::uint64_t>(kPieceS * rate);
  const std::size_t threads = dsp::parallel_width();
  auto made = dsp::striped_scratch_store(spill.folder, threads, piece);
  if (!made) return std::nullopt;  // the whole decode holds the samples in memory then
  std::shared_ptr<dsp::FloatStore> store(std::move(*made));

  std::vector<PieceOutcome> outcomes;
  std::atomic<bool> failed{false}, stopped{false};
  std::atomic<std::size_t> next{0};
  std::optional<std::string> write_error;
  std::mutex error_lock;
  // Each thread opens the song once and seeks from piece to piece; a piece
  // decoded from the start (within the settling time) has a new opening.
  struct Worker {
    Input in;
    Opened o;  // reads `in`, so goes first
    bool used = false;
  };
  // Each thread's samples go into one buffer from piece to piece, its pages
  // faulted in once: a fresh buffer for each piece, grown as it filled, had
  // them faulted in anew each time, half of a long mix's page faults.
  auto decode_piece = [&](std::unique_ptr<Worker>& w, std::vector<float>& buffer, std::size_t k) {
    if (stop && stop()) {
      stopped = true;
      return;
    }
    Gather g;
    g.mono = std::move(buffer);
    g.mono.clear();
    g.mono.reserve(piece + kPieceSlackFrames);
    g.first = k * piece;
    g.end = g.first + piece;
    const bool from_start = g.first <= static_cast<std::uint64_t>(settle_s(o) * rate);
    if (!w || (from_start && w->used)) {
      w.reset();
      w = std::make_unique<Worker>();
      PacketIndexKey unused;
      open_part_input(held, path, hint, nullptr, w->in, unused);
      if (w->in.size != in.size || !open_input(w->o, w->in, hint) || w->o.rate != rate) {
        failed = true;
        return;
      }
    }
    w->used = true;
    std::optional<MonoPart> part = index ? by_index_of(w->o, g, index) : by_timestamp(w->o, g, origin);
    if (!part || part->first_frame != g.first) {
      failed = true;
      return;
    }
    if (part->samples.size() > piece) part->samples.resize(piece);  // the last packet may run past the piece
    zero_non_finite(part->samples);
    try {
      store->write(g.first, part->samples);
    } catch (const dsp::StoreError& e) {
      std::lock_guard<std::mutex> lock(error_lock);
      write_error = std::string("decode error: ") + e.what();
      failed = true;
      return;
    }
    outcomes[k] = PieceOutcome{part->samples.size(), true};
    buffer = std::move(part->samples);
  };
  // Pieces up to the stated length and one more; a song longer than it says
  // takes further rounds. The song ends in the first piece short of whole.
  std::size_t asked = static_cast<std::size_t>(*stated / piece) + 2, begun = 0;
  std::optional<std::size_t> total;
  while (!total) {
    outcomes.resize(asked);
    next = begun;
    dsp::parallel_chunks(std::min(threads, asked - begun), 1, [&](std::size_t, std::size_t) {
      std::unique_ptr<Worker> w;
      std::vector<float> buffer;
      for (std::size_t k; !failed && !stopped && (k = next.fetch_add(1)) < asked;) decode_piece(w, buffer, k);
    });
    if (stopped) return R::failure(kDecodeStopped);
    if (write_error) return R::failure(*write_error);
    if (failed) return std::nullopt;
    for (std::size_t k = begun; k < asked && !total; ++k)
      if (outcomes[k].frames < piece) total = k * piece + outcomes[k].frames;
    begun = asked;
    asked *= 2;
  }
  if (*total == 0) return R::failure("empty audio");
  if (packets && index) *packets = KeptPacketIndex{index, std::move(input)};
  DecodedMono out;
  out.channels = channels;
  out.sample_rate = rate;
  if (static_cast<double>(*total) < spill.from_seconds * rate) {
    out.samples.resize(*total);  // shorter than its container said: held, as the whole decode holds it
    store->read(0, out.samples);
    return out;
  }
  out.spilled = std::move(store);
  out.spilled_frames = *total;
  return out;
}

}  // namespace tavrik::decode
