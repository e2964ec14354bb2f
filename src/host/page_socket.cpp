#include "host/page_socket.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <cstdio>
#include <new>

namespace tavrik::host {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// A peer that never pauses gets this many reads (1 MiB) per wake; the loop
// then serves the others before it reads on.
constexpr int kReadsPerWake = 16;
// Frames handed on per turn: a megabyte holds some 30,000 small requests,
// which would keep the loop from other pages for a second.
constexpr int kFramesPerTurn = 16;
// After our close frame, how long the peer has to end the connection itself.
constexpr guint kLingerMs = 2000;
// How often a page far behind is looked at while it is given time to read on.
constexpr guint kStallCheckMs = 1000;
constexpr std::size_t kMostControlPayload = 125;

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kReserved = 0x70;
constexpr std::uint8_t kMasked = 0x80;
enum Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

std::uint64_t big_endian(std::string_view b) {
  std::uint64_t v = 0;
  for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

std::string frame(std::uint8_t opcode, std::string_view payload) {
  std::string f;
  f.reserve(websocket_frame_bytes(payload.size()));
  f += static_cast<char>(kFin | opcode);
  const std::uint64_t n = payload.size();
  int length_bytes = 0;
  if (n < 126) {
    f += static_cast<char>(n);
  } else if (n < 65536) {
    f += static_cast<char>(126);
    length_bytes = 2;
  } else {
    f += static_cast<char>(127);
    length_bytes = 8;
  }
  for (int i = length_bytes - 1; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  f += payload;
  return f;
}

void say(const char* text) {
  std::fprintf(stderr, "[Tavrik] %s\n", text);
  std::fflush(stderr);
}

void destroy_source(GSource*& s) {
  if (!s) return;
  g_source_destroy(s);
  g_source_unref(s);
  s = nullptr;
}

}  // namespace

struct PageSocket::Glue {
  // What the page sent that cannot be held for want of memory ends its
  // connection, rather than the program: these run inside GLib's loop.
  template <class Step>
  static void guarded(PageSocket* self, Step step) {
    try {
      step();
    } catch (const std::bad_alloc&) {
      say("a page's messages did not fit in memory; its connection is closed");
      self->finish();
    }
  }
  static gboolean readable(GObject*, gpointer data) {
    auto* self = static_cast<PageSocket*>(data);
    guarded(self, [self] { self->read_some(); });
    return G_SOURCE_CONTINUE;
  }
  static gboolean writable(GObject*, gpointer data) {
    auto* self = static_cast<PageSocket*>(data);
    g_source_unref(self->write_source_);
    self->write_source_ = nullptr;
    guarded(self, [self] {
      self->flush();
      // The page takes what waits for it: once it has caught up, it is read again at once.
      if (self->open() && !self->read_source_ && self->unread_.caught_up()) self->resume_reading();
    });
    return G_SOURCE_REMOVE;
  }
  static gboolean stall_check(gpointer data) {
    auto* self = static_cast<PageSocket*>(data);
    const bool stopped = self->unread_.stopped();
    if (!stopped && self->unread_.over_limit()) return G_SOURCE_CONTINUE;
    self->stall_timer_ = 0;
    if (stopped)
      self->stopped_reading();
    else
      guarded(self, [self] { self->resume_reading(); });
    return G_SOURCE_REMOVE;
  }
  static gboolean next_turn(gpointer data) {
    auto* self = static_cast<PageSocket*>(data);
    self->turn_source_ = 0;
    guarded(self, [self] { self->resume_reading(); });
    return G_SOURCE_REMOVE;
  }
  static gboolean linger_over(gpointer data) {
    auto* self = static_cast<PageSocket*>(data);
    self->linger_timer_ = 0;
    self->finish();
    return G_SOURCE_REMOVE;
  }
};

PageSocket::PageSocket(GIOStream* io, int fd, Handlers handlers)
    : io_(G_IO_STREAM(g_object_ref(io))), fd_(fd), handlers_(std::move(handlers)), unread_(fd) {
  watch_readable();
}

PageSocket::~PageSocket() {
  handlers_ = {};
  finish();
}

bool PageSocket::admit(std::uint64_t bytes) {
  if (state_ != State::Open) return false;
  if (!unread_.admit(frame_bytes(bytes))) {
    stopped_reading();
    return false;
  }
  if (unread_.over_limit()) watch_stall();
  return true;
}

void PageSocket::watch_readable() {
  GInputStream* in = g_io_stream_get_input_stream(io_);
  read_source_ = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(in), nullptr);
  g_source_set_callback(read_source_, G_SOURCE_FUNC(Glue::readable), this, nullptr);
  g_source_attach(read_source_, nullptr);
}

bool PageSocket::held() const { return unread_.over_limit() || (handlers_.busy && handlers_.busy()); }

void PageSocket::pause_reading() {
  destroy_source(read_source_);
  if (unread_.over_limit()) watch_stall();
}

void PageSocket::resume_reading() {
  if (state_ != State::Open || read_source_) return;
  frames_this_turn_ = 0;
  take_frames();  // what was received before the pause goes first
  if (state_ == State::Open && !read_source_ && !turn_source_ && !held()) watch_readable();
  flush();
}

void PageSocket::next_turn() {
  pause_reading();
  if (!turn_source_) turn_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, Glue::next_turn, this, nullptr);
}

void PageSocket::resume() {
  if (state_ == State::Open && !read_source_) next_turn();
}

void PageSocket::watch_stall() {
  if (!stall_timer_) stall_timer_ = g_timeout_add(kStallCheckMs, Glue::stall_check, this);
}

void PageSocket::stopped_reading() {
  say(std::string(kStoppedReadingText).c_str());
  end();
}

void PageSocket::send(bool binary, std::string_view payload) {
  if (state_ != State::Open) return;
  queue(binary ? kBinary : kText, payload);
  flush();
}

void PageSocket::close(Close code, std::string_view reason) {
  if (state_ != State::Open) return;
  const auto c = static_cast<std::uint16_t>(code);
  std::string p{static_cast<char>(c >> 8), static_cast<char>(c & 0xff)};
  p += reason.substr(0, kMostControlPayload - 2);
  pong_.reset();
  message_.reset();
  queue(kClose, p);
  state_ = State::Closing;
  shut_after_write_ = true;
  linger_timer_ = g_timeout_add(kLingerMs, Glue::linger_over, this);
  flush();
}

void PageSocket::end() { finish(); }

void PageSocket::read_some() {
  GInputStream* in = g_io_stream_get_input_stream(io_);
  frames_this_turn_ = 0;
  for (int i = 0; i < kReadsPerWake && state_ != State::Ended && read_source_; ++i) {
    const std::size_t had = in_.size();
    in_.resize(had + kReadChunkBytes);
    GError* err = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(in), in_.data() + had,
                                                        kReadChunkBytes, nullptr, &err);
    in_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    const bool later = n < 0 && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&err);
    if (later) break;
    if (n <= 0) {
      finish();
      return;
    }
    take_frames();
  }
  flush();
}

void PageSocket::take_frames() {
  while (state_ == State::Open) {
    // Far behind, or its commands in flight at their bound: the page's next
    // requests wait in the kernel, and its own sends stall, until it has
    // taken what it was sent or its commands are answered.
    if (held()) {
      pause_reading();
      break;
    }
    std::string_view b(in_);
    b.remove_prefix(in_pos_);
    if (b.size() < 2) break;
    const auto h0 = static_cast<std::uint8_t>(b[0]);
    const auto h1 = static_cast<std::uint8_t>(b[1]);
    std::size_t head = 2;
    std::uint64_t len = h1 & 0x7f;
    if (len >= 126) {
      head = len == 126 ? 4 : 10;
      if (b.size() < head) break;
      len = big_endian(b.substr(2, head - 2));
    }
    const std::uint8_t op = h0 & 0x0f;
    const bool control = op & 0x08;
    if ((h0 & kReserved) || !(h1 & kMasked) || (control && (!(h0 & kFin) || len > kMostControlPayload || op > kPong)) ||
        (!control && op > kBinary)) {
      close(Close::ProtocolError, "bad frame");
      break;
    }
    // Judged from the header alone, before any of the payload is kept.
    const std::uint64_t so_far = !control && message_ ? message_->size() : 0;
    if (len > kMostMessageBytes - so_far) {
      close(Close::TooBig, "message too large");
      break;
    }
    if (b.size() < head + 4 + len) break;
    if (frames_this_turn_ >= kFramesPerTurn) {
      next_turn();  // the loop serves the others first
      break;
    }
    ++frames_this_turn_;
    const std::string_view mask = b.substr(head, 4);
    std::string payload(b.substr(head + 4, len));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    in_pos_ += head + 4 + len;
    take_frame(h0, std::move(payload));
  }
  if (state_ != State::Open) {
    in_.clear();  // after our close frame, what comes is not read
    in_pos_ = 0;
  } else if (in_pos_ > 0) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
}

void PageSocket::take_frame(std::uint8_t head, std::string payload) {
  const std::uint8_t op = head & 0x0f;
  switch (op) {
    case kPing:
      // A pong waits only while the page's side is full: then only the latest
      // ping is answered, and one that comes meanwhile means the peer is not
      // reading its pongs.
      if (pong_) flush();
      if (state_ != State::Open) return;
      if (pong_ && ++unread_pings_ > kMostUnreadPings) {
        say("a page sent pings faster than it reads the answers; its connection is closed");
        close(Close::PolicyViolation, "too many pings");
        return;
      }
      pong_ = std::move(payload);
      return;
    case kPong:
      return;
    case kClose:
      close(payload.size() >= 2 ? static_cast<Close>(big_endian(std::string_view(payload).substr(0, 2)))
                                : Close::Normal,
            "");
      return;
    default:
      break;
  }
  if ((op == kContinuation) != message_.has_value()) {
    close(Close::ProtocolError, "bad fragment");
    return;
  }
  if (op == kContinuation) {
    message_->append(payload);
  } else {
    message_ = std::move(payload);
    message_binary_ = op == kBinary;
  }
  if (!(head & kFin)) return;
  std::string whole = std::move(*message_);
  message_.reset();
  if (handlers_.message) handlers_.message(message_binary_, std::move(whole));
}

void PageSocket::queue(std::uint8_t opcode, std::string_view payload) {
  out_.push_back(frame(opcode, payload));
}

void PageSocket::flush() {
  if (state_ == State::Ended || write_source_) return;
  GOutputStream* os = g_io_stream_get_output_stream(io_);
  for (;;) {
    if (out_pos_ == 0 && pong_ && state_ == State::Open) {
      out_.push_front(frame(kPong, *pong_));
      unread_.pass(out_.front().size());
      pong_.reset();
      unread_pings_ = 0;
    }
    if (out_.empty()) break;
    const std::string& f = out_.front();
    GError* err = nullptr;
    gssize n = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(os), f.data() + out_pos_,
                                                          f.size() - out_pos_, nullptr, &err);
    if (n < 0) {
      const bool later = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_clear_error(&err);
      if (later) {
        watch_writable();
      } else {
        finish();
      }
      return;
    }
    out_pos_ += static_cast<std::size_t>(n);
    if (out_pos_ == f.size()) {
      out_.pop_front();
      out_pos_ = 0;
    }
  }
  if (shut_after_write_) {
    shut_after_write_ = false;
    // The peer reads our close frame, then ends; the linger timer bounds the wait.
    if (fd_ < 0 || ::shutdown(fd_, SHUT_WR) != 0) finish();
  }
}

void PageSocket::watch_writable() {
  GOutputStream* os = g_io_stream_get_output_stream(io_);
  write_source_ = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(os), nullptr);
  g_source_set_callback(write_source_, G_SOURCE_FUNC(Glue::writable), this, nullptr);
  g_source_attach(write_source_, nullptr);
}

void PageSocket::finish() {
  if (state_ == State::Ended) return;
  state_ = State::Ended;
  destroy_source(read_source_);
  destroy_source(write_source_);
  if (linger_timer_) g_source_remove(linger_timer_);
  linger_timer_ = 0;
  if (stall_timer_) g_source_remove(stall_timer_);
  stall_timer_ = 0;
  if (turn_source_) g_source_remove(turn_source_);
  turn_source_ = 0;
  if (handlers_.closed) handlers_.closed();
  g_io_stream_close(io_, nullptr, nullptr);
  g_object_unref(io_);
  io_ = nullptr;
  out_.clear();
  in_.clear();
  message_.reset();
  pong_.reset();
}

}  // namespace tavrik::host
