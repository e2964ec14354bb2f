#pragma once
// The server side of one page's WebSocket, on a connection that libsoup hands
// over once the handshake is written. No extension is taken, so what is queued
// is what goes on the wire. What a peer can cost is bounded: a message, however
// it is framed, holds at most kMostMessageBytes; pings are answered at once
// while the page's side takes what is written, with one pong at most waiting
// while it does not, and a peer that goes on pinging then loses the connection;
// a page far behind in reading what it was sent (SendBacklog) is not read from
// until it catches up, and loses the connection if it takes nothing for long;
// nor is a page read from while its handler is busy (its commands in flight
// at their bound); each wake reads a bounded slice and hands on a bounded
// number of messages, so that other peers and commands go on.
// Loop thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/send_backlog.h"

typedef struct _GIOStream GIOStream;
typedef struct _GSource GSource;

namespace tavrik::host {

class PageSocket {
 public:
  // The page's largest message is a song document with all its pads
  // (save_song), some hundred KB; 4 MiB leaves it room and bounds what one
  // message costs the JSON reader, which holds about 40 bytes per byte of text.
  static constexpr std::uint64_t kMostMessageBytes = std::uint64_t{4} << 20;
  // Pings met while the pong before them could not be written, the page's
  // side being full.
  static constexpr int kMostUnreadPings = 64;

  enum class Close : std::uint16_t {
    Normal = 1000,
    ProtocolError = 1002,
    UnsupportedData = 1003,
    BadData = 1007,
    PolicyViolation = 1008,
    TooBig = 1009,
  };

  struct Handlers {
    std::function<void(bool binary, std::string message)> message;
    // Whether the page's next messages wait, in the kernel, until resume().
    std::function<bool()> busy;
    std::function<void()> closed;  // once, as the connection ends (its socket still open)
  };

  // Takes a reference to `io`. `fd` is its socket, -1 when unknown.
  PageSocket(GIOStream* io, int fd, Handlers handlers);
  ~PageSocket();
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;

  bool open() const { return state_ == State::Open; }
  // Whether `bytes` more of message may be queued. A page that has stopped
  // reading (see SendBacklog) is told so on standard error and its connection
  // ended, here or once it has stayed so, and this gives false.
  bool admit(std::uint64_t bytes);
  void send(bool binary, std::string_view payload);
  // The handler may be no longer busy: reading goes on, in a turn of its own.
  void resume();
  // Sends a close frame, then ends the connection.
  void close(Close code, std::string_view reason);
  // Ends the connection at once.
  void end();

 private:
  enum class State { Open, Closing, Ended };
  static std::uint64_t frame_bytes(std::uint64_t payload) { return websocket_frame_bytes(payload); }
  struct Glue;  // the GLib callbacks
  friend struct Glue;

  void watch_readable();
  // Whether what the page sends waits: it is far behind, or the handler busy.
  bool held() const;
  // While the page is held, what it sends waits in the kernel.
  void pause_reading();
  void resume_reading();
  // Goes on with the page's messages in a later turn of the loop.
  void next_turn();
  void read_some();
  // Handles the whole frames in in_.
  void take_frames();
  void take_frame(std::uint8_t head, std::string payload);
  void queue(std::uint8_t opcode, std::string_view payload);
  void flush();
  void watch_writable();
  // Looks again, now and then, at a page far behind that is given time to read
  // on: reads from it again once it has caught up.
  void watch_stall();
  void stopped_reading();
  void finish();

  GIOStream* io_;
  int fd_;
  Handlers handlers_;
  State state_ = State::Open;
  SocketBacklog unread_;
  GSource* read_source_ = nullptr;
  GSource* write_source_ = nullptr;
  unsigned linger_timer_ = 0;
  unsigned stall_timer_ = 0;
  unsigned turn_source_ = 0;

  std::string in_;           // received, not yet handled, from in_pos_
  std::size_t in_pos_ = 0;
  std::optional<std::string> message_;  // a fragmented message so far
  bool message_binary_ = false;
  int frames_this_turn_ = 0;

  std::deque<std::string> out_;  // whole frames; the first is written from out_pos_
  std::size_t out_pos_ = 0;
  std::optional<std::string> pong_;  // the payload of the latest ping not yet answered
  int unread_pings_ = 0;
  bool shut_after_write_ = false;
};

}  // namespace tavrik::host
