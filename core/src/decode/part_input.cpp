/*
 * Feeds FFmpeg's demuxer from either a block of memory or a file descriptor, through one custom
 * reader that keeps its own position. An Input is filled first, by open_part_input or
 * open_file_input, and open_input then builds the I/O context, demuxer and decoder on it. The
 * context holds a pointer to that Input, so the Input must stay in place while the demuxer lives.
 * An Input left at size 0 tells open_input that nothing could be opened.
 */
#include "decode/part_input.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/decode.h"
#include "decode/index_store.h"
#include "model/file_io.h"

namespace tavrik::decode {
namespace {

constexpr int kIoBufferSize = 65536;

// May return fewer bytes than asked. The end is reported as AVERROR_EOF, since FFmpeg does not
// take a return of 0 as the end.
int input_read(void* opaque, std::uint8_t* buf, int n) {
  auto* in = static_cast<Input*>(opaque);
  const std::int64_t left = in->size - in->pos;
  if (left <= 0) return AVERROR_EOF;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, left));
  if (in->data) {
    std::memcpy(buf, in->data + in->pos, want);
    in->pos += static_cast<std::int64_t>(want);
    return static_cast<int>(want);
  }
  ssize_t k;
  do k = ::pread(in->fd, buf, want, in->pos);
  while (k < 0 && errno == EINTR);
  if (k < 0) return AVERROR(errno);
  if (k == 0) return AVERROR_EOF;  // the file shrank since it was opened
  in->pos += k;
  return static_cast<int>(k);
}

std::int64_t input_seek(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<Input*>(opaque);
  const std::int64_t p = seek_target(in->pos, in->size, offset, whence);
  // A size query (AVSEEK_SIZE) or a refused target leaves the position alone; AVSEEK_FORCE is
  // masked off first, as it may be combined with either kind of request.
  if (p >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE) in->pos = p;
  return p;
}

}  // namespace

// Clamps to the input's end: with size 100, pos 90 and n 20, 10 bytes are read. A read error ends
// the loop, so the count may be short.
std::size_t read_at(const Input& in, std::int64_t pos, std::uint8_t* buf, std::size_t n) {
  if (pos < 0 || pos >= in.size) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), in.size - pos));
  if (in.data) {
    std::memcpy(buf, in.data + pos, want);
    return want;
  }
  std::size_t got = 0;
  while (got < want) {
    const ssize_t k = ::pread(in.fd, buf + got, want - got, pos + static_cast<std::int64_t>(got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  return got;
}

// For example, 2 s and 5 ns give 2,000,000,005.
std::int64_t changed_ns(const struct stat& sb) {
  return std::int64_t{sb.st_mtim.tv_sec} * 1'000'000'000 + sb.st_mtim.tv_nsec;
}

void open_part_input(const std::vector<std::uint8_t>* held, const std::string& path,
                     const std::optional<std::string>& hint, const IndexStore* store, Input& in, PacketIndexKey& key) {
  if (held) {
    in.data = held->data();
    in.size = static_cast<std::int64_t>(held->size());
    if (store) key.source = "song:" + store->song_id;
  } else {
    if (holds_nul(path)) return;
    auto head = read_input_head(path, kProbeHeadBytes, kMaxAudioFile);
    // The head can rule a file out only when the file is longer than it; a shorter file is left to
    // the demuxer.
    if (!head || (head->size > head->bytes.size() && refuse_non_audio(head->bytes, hint))) return;
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb {};
    // On this return in.size is still 0, and an fd already opened is closed by Input's destructor.
    if (in.fd < 0 || ::fstat(in.fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
    in.size = sb.st_size;
    key.source = path;
    key.input.changed_ns = changed_ns(sb);
  }
  key.input.size = static_cast<std::uint64_t>(in.size);
}

std::string sample_of(const Input& in) {
  return sample_input(static_cast<std::uint64_t>(in.size), [&](std::uint64_t pos, std::uint8_t* buf, std::size_t n) {
    return read_at(in, static_cast<std::int64_t>(pos), buf, n);
  });
}

bool make_input_io(Io& io, Input& in) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return false;
  io.ctx = avio_alloc_context(buffer, kIoBufferSize, 0, &in, input_read, nullptr, input_seek);
  if (!io.ctx) {
    // No context took the buffer, so it is freed here.
    av_free(buffer);
    return false;
  }
  return true;
}

std::optional<std::string> open_file_input(const std::string& path, std::uint64_t max_bytes, Input& in) {
  std::uint64_t size = 0;
  if (auto err = open_input_fd(path, max_bytes, &in.fd, &size)) return err;
  in.size = static_cast<std::int64_t>(size);
  return std::nullopt;
}

bool open_input(Opened& o, Input& in, const std::optional<std::string>& hint) {
  if (in.size <= 0) return false;
  settle_library();
  if (!make_input_io(o.io, in)) return false;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return false;
  raw->pb = o.io.ctx;
  // Keeps FFmpeg from closing a pb it did not open.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuse_open;
  // With pb set, the name only helps the format probe: hint "mp3" gives "stream.mp3".
  const std::string name = hint ? "stream." + *hint : "stream";
  // On failure FFmpeg frees raw itself, so o.fmt takes it only after success.
  if (avformat_open_input(&raw, name.c_str(), nullptr, nullptr) < 0) return false;
  o.fmt.reset(raw);
  avformat_find_stream_info(o.fmt.get(), nullptr);
  for (unsigned i = 0; i < o.fmt->nb_streams && !o.st; ++i) {
    AVStream* s = o.fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE) o.st = s;
  }
  if (!o.st || o.st->codecpar->sample_rate <= 0) return false;
  o.rate = static_cast<std::uint32_t>(o.st->codecpar->sample_rate);
  const AVCodec* codec = avcodec_find_decoder(o.st->codecpar->codec_id);
  if (!codec) return false;
  o.dec.reset(avcodec_alloc_context3(codec));
  if (!o.dec || avcodec_parameters_to_context(o.dec.get(), o.st->codecpar) < 0) return false;
  o.dec->pkt_timebase = o.st->time_base;
  return avcodec_open2(o.dec.get(), codec, nullptr) >= 0;
}

}  // namespace tavrik::decode
