#pragma once
// What every decoding path shares: the library's settings, and the samples of
// a decoded frame as 32-bit floats and their mono mix, so that a part of a song
// decoded on its own holds the very samples the whole decode gives.
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavrik::decode {

// Silences the library and bounds its blocks; called before any decode, once is enough.
void settle_library();

// The stream is the only input: a container that names other files or URLs
// (playlists, concatenation lists) gets nothing.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// Where a seek of the library's input (`whence` as the library gives it) goes
// from `pos` in an input of `size` bytes: the new position, the size for
// AVSEEK_SIZE, or AVERROR(EINVAL) outside the input.
std::int64_t seek_target(std::int64_t pos, std::int64_t size, std::int64_t offset, int whence);

// Owners of the library's objects.
struct Io {
  AVIOContext* ctx = nullptr;
  ~Io() {
    if (ctx) {
      av_freep(&ctx->buffer);
      avio_context_free(&ctx);
    }
  }
};
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Interleaved f32 of one decoded frame; false for a sample format we do not know.
bool frame_samples(const AVFrame* f, std::size_t channels, std::vector<float>& out);

// Appends the mean of the channels of each of the count / channels frames of
// `interleaved` to `mono`.
void append_mono(std::vector<float>& mono, const float* interleaved, std::size_t count, std::size_t channels);
// Appends the first two channels of each frame of `interleaved` to `left` and
// `right`; a mono frame goes to both.
void append_stereo(std::vector<float>& left, std::vector<float>& right, const float* interleaved, std::size_t count,
                   std::size_t channels);

}  // namespace tavrik::decode
