#include "decode/decode.h"
#include "decode/av_shared.h"
#include "decode/input_decode.h"
#include "decode/packet_index.h"
#include "decode/sinks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace tavrik::decode {
namespace {

constexpr std::size_t kMaxReserveFrames = 86'400'000;
// The most frames a byte of any codec carries at its lowest useful bit rate
// (Opus at 6 kbit/s and 48 kHz: 64); a stated length past it is not believed.
constexpr std::size_t kMostFramesPerByte = 64;
constexpr std::size_t kStatedLengthSlack = 32;  // room for 1/32 more than a stated length
constexpr int kMaxMalformed = 2000;


struct LoopInfo {
  std::uint32_t sample_rate = 0;
  std::size_t channels = 1;
};

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// What a failed probe says about the file: whether its first MiB looks like
// any container at all. The decoder's own words stay for a failure that is not
// about the content (out of memory).
std::string probe_error_text(int err, const Input& in) {
  if (err != AVERROR_INVALIDDATA && err != AVERROR(EINVAL) && err != AVERROR_EOF && err != AVERROR(EIO))
    return av_error_text(err);
  std::vector<std::uint8_t> padded(std::size_t{1} << 20);
  padded.resize(read_at(in, 0, padded.data(), padded.size()));
  padded.resize(padded.size() + AVPROBE_PADDING_SIZE, 0);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = padded.data();
  probe.buf_size = static_cast<int>(padded.size() - AVPROBE_PADDING_SIZE);
  int score = 0;
  const AVInputFormat* f = av_probe_input_format3(&probe, 1, &score);
  if (!f || score <= 0) return "not an audio file";
  return std::string("damaged or cut short ") + f->name + " file";
}

std::string safe_hint_name(const std::optional<std::string>& hint) {
  std::string name = "stream";
  if (!hint || hint->empty()) return name;
  for (char c : *hint)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return name;
  return name + "." + *hint;
}

// The most channels the library's decoders take (its own sanity bound).
constexpr int kMostDecoderChannels = 512;

// Why a decoder could not be opened: a header's channel count of 0, or of
// thousands, is refused with the library's bare "Invalid argument".
std::string open_error_text(int err, int channels) {
  const std::string count = "channel count " + std::to_string(channels) + " is not supported";
  if (channels < 1) return count;
  if (channels > kMostDecoderChannels) return count + " (at most " + std::to_string(kMostDecoderChannels) + ")";
  return av_error_text(err);
}

// The shared driver: decodes every packet of the first audio track into
// sink, showing each to `packets` when given.
Result<LoopInfo> decode_loop(Input& in, const std::optional<std::string>& hint, const DecodeSink& sink,
                             PacketIndexer* packets = nullptr) {
  using R = Result<LoopInfo>;
  settle_library();

  Io io;
  if (!make_input_io(io, in)) return R::failure("unsupported audio format: " + av_error_text(AVERROR(ENOMEM)));

  // 1. Probe; the hint is the name's extension, which the probe scores with the content.
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return R::failure("unsupported audio format: " + av_error_text(AVERROR(ENOMEM)));
  raw->pb = io.ctx;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuse_open;
  const std::string name = safe_hint_name(hint);
  if (in.size <= 0) {
    avformat_free_context(raw);
    return R::failure("unsupported audio format: file is empty");
  }
  if (int err = avformat_open_input(&raw, name.c_str(), nullptr, nullptr); err < 0)
    return R::failure("unsupported audio format: " + probe_error_text(err, in));  // raw is freed on failure
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  avformat_find_stream_info(fmt.get(), nullptr);  // fills parameters some containers leave out

  // 2. The first audio track with a known codec.
  AVStream* st = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE) {
      st = s;
      break;
    }
  }
  if (!st) return R::failure("no audio track");
  std::uint32_t rate = st->codecpar->sample_rate > 0 ? static_cast<std::uint32_t>(st->codecpar->sample_rate) : 0;
  std::size_t channels = 1;

  // 3. The decoder.
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec)
    return R::failure(std::string("unsupported codec: no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
  std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
  if (!dec) return R::failure("unsupported codec: " + av_error_text(AVERROR(ENOMEM)));
  if (int err = avcodec_parameters_to_context(dec.get(), st->codecpar); err < 0)
    return R::failure("unsupported codec: " + av_error_text(err));
  dec->pkt_timebase = st->time_base;
  if (int err = avcodec_open2(dec.get(), codec, nullptr); err < 0)
    return R::failure("unsupported codec: " + open_error_text(err, st->codecpar->ch_layout.nb_channels));

  // 4. Room for the stated length and a little more (some containers only
  // estimate it), so that the samples are not copied into a list twice as
  // long; room never goes beyond what the input could hold, since a header
  // may claim any length. Room not filled is never touched.
  std::optional<std::uint64_t> frame_budget;
  if (rate > 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    const std::int64_t frames = av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(rate)});
    if (frames > 0) {
      const std::size_t most = std::min(kMaxReserveFrames, kMostFramesPerByte * static_cast<std::size_t>(in.size));
      const auto stated = static_cast<std::size_t>(frames);
      sink.reserve(sink.state, std::min(stated + stated / kStatedLengthSlack, most));
    }
    // An MP4 track's stated length (its edit list) is exact: the encoder's padding
    // after it is cut off, as the demuxer already cuts the lead-in.
    if (std::strncmp(fmt->iformat->name, "mov,", 4) == 0) frame_budget = static_cast<std::uint64_t>(frames);
  }

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!pkt || !frame) return R::failure("decode error: " + av_error_text(AVERROR(ENOMEM)));
  if (packets) packets->start(fmt.get(), st, rate);

  std::vector<float> interleaved;
  bool delivered = false;
  int malformed = 0;
  enum class Step { Go, End, Fail };
  std::string error;

  // Errors of the program's surroundings fail the decode; every other error a
  // decoder gives is about the packet's data (codecs report bad data with many
  // codes), so the packet is skipped.
  auto on_decode_error = [&](int err, bool& counted) -> Step {
    if (err == AVERROR(EIO)) return Step::End;
    if (err != AVERROR(ENOMEM) && err != AVERROR_BUG && err != AVERROR_BUG2 && err != AVERROR_EXTERNAL) {
      if (!counted) {
        counted = true;
        if (++malformed > kMaxMalformed) {
          error = "too many decode errors";
          return Step::Fail;
        }
      }
      return Step::Go;
    }
    error = "decode error: " + av_error_text(err);
    return Step::Fail;
  };

  // Takes every frame the decoder holds.
  auto drain = [&](bool& counted) -> Step {
    for (;;) {
      int err = avcodec_receive_frame(dec.get(), frame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Step::Go;
      if (err < 0) {
        Step s = on_decode_error(err, counted);
        if (s != Step::Go) return s;
        continue;
      }
      if (rate == 0 && frame->sample_rate > 0) rate = static_cast<std::uint32_t>(frame->sample_rate);
      int nch = frame->ch_layout.nb_channels;
      channels = nch > 0 ? static_cast<std::size_t>(nch) : 1;
      const bool converted = frame_samples(frame.get(), channels, interleaved);
      av_frame_unref(frame.get());
      if (!converted) {
        error = "decode error: unsupported sample format";
        return Step::Fail;
      }
      if (frame_budget) {
        const std::size_t frames = std::min<std::uint64_t>(interleaved.size() / channels, *frame_budget);
        *frame_budget -= frames;
        interleaved.resize(frames * channels);
      }
      if (!interleaved.empty()) {
        sink.push(sink.state, interleaved.data(), interleaved.size(), channels);
        delivered = true;
        if (sink.full && sink.full(sink.state, rate)) return Step::End;
      }
    }
  };

  // 5. Packets.
  bool failed = false;
  for (;;) {
    int err = av_read_frame(fmt.get(), pkt.get());
    if (err < 0) {
      if (err == AVERROR_EOF || delivered) break;
      return R::failure("read error: " + av_error_text(err));
    }
    if (pkt->stream_index != st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (packets) packets->add(pkt.get());
    bool counted = false;
    err = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    Step s = Step::Go;
    if (err < 0 && err != AVERROR(EAGAIN)) s = on_decode_error(err, counted);
    if (s == Step::Go) s = drain(counted);
    if (s == Step::Fail) {
      failed = true;
      break;
    }
    if (s == Step::End) break;
  }
  if (failed) return R::failure(error);

  // Flush the frames the decoder still holds.
  if (avcodec_send_packet(dec.get(), nullptr) >= 0) {
    bool counted = false;
    if (drain(counted) == Step::Fail) return R::failure(error);
  }

  // 6. Normal end.
  if (rate == 0) return R::failure("empty audio");
  return LoopInfo{rate, channels};
}

// state: DecodedStereo
void stereo_sink_reserve(void* state, std::size_t frames) {
  auto& s = *static_cast<DecodedStereo*>(state);
  s.left.reserve(s.left.size() + frames);
  s.right.reserve(s.right.size() + frames);
}

void stereo_sink_push(void* state, const float* data, std::size_t count, std::size_t channels) {
  auto& s = *static_cast<DecodedStereo*>(state);
  append_stereo(s.left, s.right, data, count, channels);
}

void hold_bytes(Input& in, std::span<const std::uint8_t> bytes) {
  in.data = bytes.data();
  in.size = static_cast<std::int64_t>(bytes.size());
}

}  // namespace

Result<DecodedMono> decode_mono(std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint) {
  return decode_mono_start(bytes, hint, std::numeric_limits<double>::infinity());
}

Result<DecodedMono> decode_mono_start(std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint,
                                      double seconds, const DecodeStop& stop, const SpillLong* spill,
                                      PacketIndexer* packets) {
  Input in;
  hold_bytes(in, bytes);
  return decode_mono_input(in, hint, seconds, stop, spill, packets);
}

Result<DecodedMono> decode_mono_input(Input& in, const std::optional<std::string>& hint, double seconds,
                                      const DecodeStop& stop, const SpillLong* spill, PacketIndexer* packets) {
  DecodedMono out;
  MonoSink sink(out.samples, seconds, stop, spill);
  auto r = decode_loop(in, hint, mono_decode_sink(sink), packets);
  if (sink.stopped) return Result<DecodedMono>::failure(kDecodeStopped);
  if (sink.spill_error) return Result<DecodedMono>::failure(*sink.spill_error);
  if (!r) return Result<DecodedMono>::failure(r.error());
  if (sink.frames() == 0) return Result<DecodedMono>::failure("empty audio");
  if (sink.store) {
    if (!sink.samples.empty() && !sink.write_out()) return Result<DecodedMono>::failure(*sink.spill_error);
    out.spilled_frames = sink.written;
    out.spilled = std::move(sink.store);
  }
  zero_non_finite(out.samples);
  out.channels = r->channels;
  out.sample_rate = r->sample_rate;
  return out;
}

Result<DecodedStereo> decode_stereo(std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint) {
  Input in;
  hold_bytes(in, bytes);
  DecodedStereo out;
  auto r = decode_loop(in, hint, DecodeSink{&out, stereo_sink_reserve, stereo_sink_push});
  if (!r) return Result<DecodedStereo>::failure(r.error());
  if (out.left.empty()) return Result<DecodedStereo>::failure("empty audio");
  zero_non_finite(out.left);
  zero_non_finite(out.right);
  out.sample_rate = r->sample_rate;
  return out;
}

Result<SpilledStereo> decode_stereo_spilled(Input& in, const std::optional<std::string>& hint,
                                            const std::filesystem::path& folder) {
  using R = Result<SpilledStereo>;
  StereoSpillSink sink;
  if (auto err = sink.open(folder)) return R::failure(std::move(*err));
  auto r = decode_loop(in, hint, stereo_spill_sink(sink));
  if (sink.error) return R::failure(*sink.error);
  if (!r) return R::failure(r.error());
  if (!sink.write_out()) return R::failure(*sink.error);
  if (sink.written == 0) return R::failure("empty audio");
  SpilledStereo out;
  out.left = std::move(sink.left_store);
  out.right = std::move(sink.right_store);
  out.frames = sink.written;
  out.sample_rate = r->sample_rate;
  return out;
}

}  // namespace tavrik::decode
