/*
 * Turns the library's decoded frames into interleaved 32-bit floats, and those into mono or left
 * and right lists. frame_samples picks the sample type once per frame and leaves the loop to
 * convert_as; its output, with the same channel count, is what append_mono and append_stereo take.
 * The only state kept between calls is the once flag of settle_library, whose settings hold for
 * the whole process.
 */
#include "decode/av_shared.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace tavrik::decode {
namespace {

constexpr std::size_t kMaxLibraryBlock = std::size_t{64} << 20;

// Integers are divided by half their range, so 16-bit -32768 gives -1 and 16384 gives 0.5.
// Unsigned bytes are centred on 128: 128 gives 0, 192 gives 0.5. The 32-bit case divides in
// double, so it rounds only once, when narrowed.
template <class S>
float to_f32(S x) {
  if constexpr (std::is_same_v<S, std::uint8_t>) return static_cast<float>(x) / 128.0f - 1.0f;
  else if constexpr (std::is_same_v<S, std::int16_t>) return static_cast<float>(x) / 32768.0f;
  else if constexpr (std::is_same_v<S, std::int32_t>) return static_cast<float>(static_cast<double>(x) / 2147483648.0);
  else if constexpr (std::is_same_v<S, std::int64_t>)
    return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
  else return static_cast<float>(x);  // float passes, double narrows
}

template <class S>
void convert_as(const AVFrame* f, bool planar, std::size_t frames, std::size_t channels, float* out) {
  if (planar) {
    for (std::size_t c = 0; c < channels; ++c) {
      // extended_data has a pointer for every plane, while the frame's data array has a fixed
      // length that many planar channels would overrun.
      const std::uint8_t* p = f->extended_data[c];
      for (std::size_t i = 0; i < frames; ++i) {
        S x;
        // Copying the bytes reads an S from a byte pointer without alignment or aliasing trouble.
        std::memcpy(&x, p + i * sizeof(S), sizeof(S));
        out[i * channels + c] = to_f32(x);
      }
    }
  } else {
    const std::uint8_t* p = f->extended_data[0];
    for (std::size_t k = 0, n = frames * channels; k < n; ++k) {
      S x;
      std::memcpy(&x, p + k * sizeof(S), sizeof(S));
      out[k] = to_f32(x);
    }
  }
}

}  // namespace

int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::int64_t seek_target(std::int64_t pos, std::int64_t size, std::int64_t offset, int whence) {
  std::int64_t base;
  // AVSEEK_FORCE is a flag that may be added to the mode, so it is masked off before the
  // comparison.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = pos; break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  const std::int64_t p = base + offset;
  // The end itself is a valid position: with size 100, SEEK_END and offset 0 give 100, offset 1 is
  // refused.
  return p < 0 || p > size ? AVERROR(EINVAL) : p;
}

void settle_library() {
  static std::once_flag settled;
  std::call_once(settled, [] {
    av_log_set_level(AV_LOG_QUIET);
    // A container may state a metadata chunk of gigabytes in a file of a few
    // hundred bytes, and the demuxer allocates it before reading; no block the
    // decoders need comes near this.
    av_max_alloc(kMaxLibraryBlock);
  });
}

bool frame_samples(const AVFrame* f, std::size_t channels, std::vector<float>& out) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const std::size_t frames = static_cast<std::size_t>(std::max(f->nb_samples, 0));
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // convert_as writes by index, so the full length must exist first.
  out.resize(frames * channels);
  // The packed form of a planar format names the same sample type, so each case serves both
  // layouts.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: convert_as<std::uint8_t>(f, planar, frames, channels, out.data()); return true;
    case AV_SAMPLE_FMT_S16: convert_as<std::int16_t>(f, planar, frames, channels, out.data()); return true;
    case AV_SAMPLE_FMT_S32: convert_as<std::int32_t>(f, planar, frames, channels, out.data()); return true;
    case AV_SAMPLE_FMT_S64: convert_as<std::int64_t>(f, planar, frames, channels, out.data()); return true;
    case AV_SAMPLE_FMT_FLT: convert_as<float>(f, planar, frames, channels, out.data()); return true;
    case AV_SAMPLE_FMT_DBL: convert_as<double>(f, planar, frames, channels, out.data()); return true;
    default: out.clear(); return false;
  }
}

void append_mono(std::vector<float>& mono, const float* data, std::size_t count, std::size_t channels) {
  // This also takes 0 channels, which would otherwise be a divisor below.
  if (channels <= 1) {
    mono.insert(mono.end(), data, data + count);
    return;
  }
  const float r = 1.0f / static_cast<float>(channels);
  const std::size_t frames = count / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += data[i * channels + c];
    mono.push_back(sum * r);
  }
}

void append_stereo(std::vector<float>& left, std::vector<float>& right, const float* data, std::size_t count,
                   std::size_t channels) {
  if (channels <= 1) {
    left.insert(left.end(), data, data + count);
    right.insert(right.end(), data, data + count);
    return;
  }
  // Rounds down, so a partial last frame is dropped: 7 values of 2 channels make 3 frames.
  const std::size_t frames = count / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    left.push_back(data[i * channels]);
    right.push_back(data[i * channels + 1]);
  }
}

}  // namespace tavrik::decode
