#include "host/server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "host/listener.h"
#include "host/loop.h"
#include "host/page_socket.h"
#include "host/send_backlog.h"
#include "host/tasks.h"
#include "json/json.h"
#include "json/write.h"
#include "text/failure.h"

namespace tavrik::host::server {
namespace {

// A page's commands that are taken and not yet answered. The page has a few
// at once (it fetches a song's stems one after the other); at the bound its
// next requests wait in the kernel, so that however many it sends, what they
// cost in threads and memory stays that of a few.
constexpr int kMostCommandsInFlight = 8;
// The same for an HTTP client's calls (those of one address), apart for the
// edits and for the others. Calls past the bound wait, their bodies unread,
// in the order they came: a flood of calls builds only a few answers at once,
// a flood of long ones keeps no edit waiting, and no client's calls wait
// behind another's.
constexpr int kMostHttpCallsInFlight = 8;
// A message or call body from this size on is read on a task (ws_message,
// handle_invoke). The page's messages are mostly of a few KB; 64 KiB of the
// worst shapes reads in a tenth of a second or two on a busy machine.
constexpr std::size_t kLongMessageBytes = std::size_t{64} << 10;

struct WsPeer {
  std::unique_ptr<PageSocket> sock;
  std::uint64_t page = 0;  // its number, which its calls carry
  int fd = -1;  // the connection's socket, -1 when unknown
  gint64 active_us = g_get_monotonic_time();  // the page's latest message
  int in_flight = 0;  // commands taken, answers not yet handed to the socket, and long messages unread
  std::deque<std::string> long_messages;  // waiting to be read, in the order sent
  bool reading_long = false;  // a long message is read on a task: the page's next ones wait
};

struct SsePeer {
  explicit SsePeer(int socket_fd) : fd(socket_fd), unread(socket_fd) {}
  ~SsePeer() { unwatch(); }
  SsePeer(const SsePeer&) = delete;
  SsePeer& operator=(const SsePeer&) = delete;
  void unwatch() {
    if (!hangup_watch) return;
    g_source_destroy(hangup_watch);
    g_source_unref(hangup_watch);
    hangup_watch = nullptr;
  }
  SoupServerMessage* msg = nullptr;
  bool open = true;
  bool completed = false;  // the body's end is handed to libsoup
  int fd;
  SocketBacklog unread;
  GSource* hangup_watch = nullptr;  // the socket, for the client's end
  gint64 active_us = g_get_monotonic_time();  // when it was asked for
};

// A page that has stopped reading loses its connection rather than making the
// queue of what waits for it ever longer; other pages go on.
bool still_reading(bool admitted) {
  if (admitted) return true;
  std::fprintf(stderr, "[Tavrik] %s\n", std::string(kStoppedReadingText).c_str());
  std::fflush(stderr);
  return false;
}

// The socket ends itself when its page has stopped reading. A message that
// cannot be framed for want of memory ends the connection, which settles the
// page's calls, rather than the program.
void ws_send(WsPeer& p, bool binary, std::string_view data) {
  try {
    if (p.sock->admit(data.size())) p.sock->send(binary, data);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "[Tavrik] a message to a page did not fit in memory; its connection is closed\n");
    std::fflush(stderr);
    p.sock->end();
  }
}

// Sends the answer to one of the page's commands, which is then no longer in flight.
void ws_answer(const std::weak_ptr<WsPeer>& peer, bool binary, std::string_view data) {
  auto p = peer.lock();
  if (!p) return;
  ws_send(*p, binary, data);
  if (--p->in_flight < kMostCommandsInFlight) p->sock->resume();
}

// The answer to command `id`, which could not be made for want of memory.
void ws_out_of_memory(const std::weak_ptr<WsPeer>& peer, std::uint64_t id) {
  try {
    ws_answer(peer, false, "{\"err\":\"" + std::string(kOutOfMemory) + "\",\"id\":" + std::to_string(id) + "}");
  } catch (const std::bad_alloc&) {
    if (auto p = peer.lock()) p->sock->end();
  }
}

// HTTP calls of one client and kind: how many are taken and not yet
// answered, and those that wait, each paused and held by a reference.
struct HttpCalls {
  struct Waiting {
    SoupServerMessage* msg;
    std::string cmd;
  };
  std::string key;  // in State::http_calls
  int in_flight = 0;
  std::deque<Waiting> waiting;
  bool taking = false;  // take_waiting_calls runs
};
// nullptr for a call that waits for no turn.
using Calls = std::shared_ptr<HttpCalls>;

// Never destroyed: tasks may still answer while the process ends.
struct State {
  Config cfg;
  SoupServer* server = nullptr;
  std::uint16_t port = 0;
  std::string host_header;  // "127.0.0.1:PORT"
  std::string origin;       // "http://127.0.0.1:PORT"
  std::vector<std::shared_ptr<WsPeer>> ws;
  std::vector<std::shared_ptr<SsePeer>> sse;
  std::map<std::string, Calls> http_calls;  // by client and kind; only those with calls
};

State& st() {
  static State* s = new State;
  return *s;
}

void refuse(SoupServerMessage* msg, guint status, const char* text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text, std::strlen(text));
}

const char* header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

std::string query_token(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* q = uri ? g_uri_get_query(uri) : nullptr;
  if (!q) return {};
  GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  std::string t;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, "t"))) t = v;
  g_hash_table_unref(params);
  return t;
}

enum class Need { Page, Data, Socket };

constexpr goffset kMaxPageMessage = static_cast<goffset>(PageSocket::kMostMessageBytes);

struct Refusal {
  guint status = 0;  // 0: the request may go on
  const char* text = "";
};

// Host names the server itself; data routes carry the token; a WebSocket (and
// any request that states an Origin) comes from the page's own origin.
Refusal screen_sender(SoupServerMessage* msg, Need need) {
  State& s = st();
  const char* host = header(msg, "Host");
  if (!host || s.host_header != host) return {SOUP_STATUS_FORBIDDEN, "foreign host"};
  const char* origin = header(msg, "Origin");
  bool own = origin && (s.origin == origin || (!s.cfg.window_origin.empty() && s.cfg.window_origin == origin));
  if ((need == Need::Socket && !origin) || (origin && need != Need::Page && !own))
    return {SOUP_STATUS_FORBIDDEN, "foreign origin"};
  if (need != Need::Page && !same_secret(query_token(msg), s.cfg.token)) return {SOUP_STATUS_FORBIDDEN, "bad token"};
  return {};
}

// Only a command call has a body, stated up front and within the cap.
Refusal screen_body(SoupServerMessage* msg, bool is_call) {
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  SoupEncoding enc = soup_message_headers_get_encoding(h);
  if (enc == SOUP_ENCODING_NONE) return {};
  if (enc == SOUP_ENCODING_CONTENT_LENGTH) {
    goffset n = soup_message_headers_get_content_length(h);
    if (n == 0) return {};
    if (!is_call) return {SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "no body expected"};
    if (n > kMaxPageMessage) return {SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "body too large"};
    return {};
  }
  if (!is_call) return {SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "no body expected"};
  return {SOUP_STATUS_LENGTH_REQUIRED, "Content-Length required"};
}

// Answers before the body is read, on the connection itself, which then ends:
// libsoup would read the whole body first.
void refuse_early(SoupServerMessage* msg, const Refusal& r) {
  std::string text = r.text;
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + soup_status_get_phrase(r.status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                    "\r\nConnection: close\r\n\r\n" + text;
  GIOStream* io = soup_server_message_steal_connection(msg);
  if (!io) return;
  // A few hundred bytes into an empty send buffer: written whole at once.
  GOutputStream* os = g_io_stream_get_output_stream(io);
  if (G_IS_POLLABLE_OUTPUT_STREAM(os))
    g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(os), out.data(), out.size(), nullptr, nullptr);
  g_io_stream_close(io, nullptr, nullptr);
  g_object_unref(io);
}

// Runs once the headers are in, before any body is read.
void on_headers(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  std::string_view p = path ? path : "/";
  const bool is_call = p.starts_with("/invoke/");
  const Need need = is_call || p == "/events" ? Need::Data : p == "/ws" ? Need::Socket : Need::Page;
  Refusal r = screen_sender(msg, need);
  if (!r.status) r = screen_body(msg, is_call);
  if (r.status) refuse_early(msg, r);
}

std::string err_json(const std::string& text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// ---- WebSocket ----

// Made on the loop thread as the page's command is taken, which counts it in
// flight until its answer is handed to the socket. An answer that cannot be
// made for want of memory is answered with that error instead.
class WsReply final : public Reply {
 public:
  WsReply(std::weak_ptr<WsPeer> peer, std::uint64_t id) : peer_(std::move(peer)), id_(id) {
    if (auto p = peer_.lock()) ++p->in_flight;
  }
  void json(std::string text) override {
    try {
      send_text("{\"id\":" + std::to_string(id_) + ",\"ok\":" + text + "}");
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }
  void error(std::string text) override {
    try {
      send_text("{\"err\":" + err_json(text) + ",\"id\":" + std::to_string(id_) + "}");
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }
  void bytes(std::vector<std::uint8_t> body) override {
    try {
      std::vector<std::uint8_t> frame(8 + body.size());
      for (int i = 0; i < 8; ++i) frame[i] = static_cast<std::uint8_t>(id_ >> (8 * i));
      if (!body.empty()) std::memcpy(frame.data() + 8, body.data(), body.size());
      body = {};
      on_loop([peer = peer_, frame = std::move(frame)] {
        ws_answer(peer, true, std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
      });
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }

 private:
  void send_text(std::string text) {
    on_loop([peer = peer_, text = std::move(text)] { ws_answer(peer, false, text); });
  }
  // Made of little, on the loop. Should even this not be had, the command
  // stays counted in flight: the page's requests wait, the program goes on.
  void out_of_memory() noexcept {
    try {
      on_loop([peer = peer_, id = id_] { ws_out_of_memory(peer, id); });
    } catch (const std::bad_alloc&) {
    }
  }
  std::weak_ptr<WsPeer> peer_;
  std::uint64_t id_;
};

// The id of a message that does not parse, when it begins as the page writes
// its messages: {"id":N, ...
std::optional<std::uint64_t> leading_id(std::string_view t) {
  auto skip = [&] {
    while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r')) t.remove_prefix(1);
  };
  auto take = [&](std::string_view word) {
    skip();
    if (!t.starts_with(word)) return false;
    t.remove_prefix(word.size());
    return true;
  };
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip();
  std::size_t n = 0;
  std::uint64_t id = 0;
  for (; n < t.size() && t[n] >= '0' && t[n] <= '9'; ++n) {
    std::uint64_t digit = static_cast<std::uint64_t>(t[n] - '0');
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  if (n == 0 || (n > 1 && t[0] == '0')) return std::nullopt;
  t.remove_prefix(n);
  if (!take(",") && !t.starts_with("}")) return std::nullopt;
  return id;
}

// A message that cannot be answered ends the socket, so that the page's
// pending calls settle: 1007 for text that is no JSON, 1008 for JSON without
// a usable id. `parsed` is what `text` reads into.
void take_read_message(const std::shared_ptr<WsPeer>& peer, const std::string& text,
                       json::Result<json::Value> parsed) {
  if (!peer->sock->open()) return;
  if (!parsed) {
    if (auto id = leading_id(text)) {
      Answer(std::make_unique<WsReply>(peer, *id)).error("invalid JSON message: " + parsed.error());
      return;
    }
    peer->sock->close(PageSocket::Close::BadData, "message is not JSON");
    return;
  }
  const json::Value* id = parsed->get("id");
  if (!id || id->kind() != json::Value::Kind::UInt) {
    peer->sock->close(PageSocket::Close::PolicyViolation, "message without an id");
    return;
  }
  Call call;
  call.answer = std::make_shared<Answer>(std::make_unique<WsReply>(peer, id->as_uint()));
  const json::Value* cmd = parsed->get("cmd");
  if (!cmd || !cmd->is_string()) {
    call.answer->error("message without a command name");
    return;
  }
  call.cmd = cmd->as_string();
  call.page = peer->page;
  // Moved, not copied: a message at the size cap reads into some 160 MB.
  if (json::Value* a = parsed->as_object().find("args")) call.args = std::move(*a);
  std::shared_ptr<Answer> answer = call.answer;
  try {
    st().cfg.dispatch(std::move(call));
  } catch (...) {  // a failed allocation
    answer->error(std::string(kOutOfMemory));
  }
}

// A message that cannot be read for want of memory ends the connection, which
// settles the page's calls, rather than the program.
void out_of_memory_reading(WsPeer& peer) {
  std::fprintf(stderr, "[Tavrik] a message from a page did not fit in memory; its connection is closed\n");
  std::fflush(stderr);
  peer.sock->end();
}

void read_next_long_message(const std::shared_ptr<WsPeer>& peer);

// The page's oldest long message, read on a task: taken on the loop, then the next.
void long_message_read(const std::weak_ptr<WsPeer>& weak, const std::string& text,
                       json::Result<json::Value> parsed) {
  auto peer = weak.lock();
  if (!peer) return;
  --peer->in_flight;
  try {
    take_read_message(peer, text, std::move(parsed));
  } catch (...) {
    out_of_memory_reading(*peer);
  }
  read_next_long_message(peer);
  if (peer->in_flight < kMostCommandsInFlight) peer->sock->resume();
}

// Reads the page's oldest long message on a task, or ends its turn of long
// reads when none waits.
void read_next_long_message(const std::shared_ptr<WsPeer>& peer) {
  if (peer->long_messages.empty() || !peer->sock->open()) {
    peer->reading_long = false;
    return;
  }
  peer->reading_long = true;
  auto text = std::make_shared<std::string>(std::move(peer->long_messages.front()));
  peer->long_messages.pop_front();
  std::weak_ptr<WsPeer> weak = peer;
  const bool started = spawn_task([weak, text] {
    try {
      auto parsed = std::make_shared<json::Result<json::Value>>(json::parse(*text));
      post([weak, text, parsed] { long_message_read(weak, *text, std::move(*parsed)); });
    } catch (...) {
      post([weak] {
        if (auto p = weak.lock()) out_of_memory_reading(*p);
      });
    }
  });
  if (!started) long_message_read(weak, *text, json::parse(*text));
}

// What the page sends is read in the order sent. A long message is read on a
// task, not on the loop: reading 4 MiB of the worst shapes faults in some
// 160 MB of fresh memory, seconds on a busy machine, which would hold every
// other page meanwhile. It counts as in flight while it waits, as do the
// messages after it, which wait their turn behind it.
void ws_message(const std::shared_ptr<WsPeer>& peer, bool binary, std::string text) {
  peer->active_us = g_get_monotonic_time();
  if (binary) {
    peer->sock->close(PageSocket::Close::UnsupportedData, "text messages only");
    return;
  }
  if (!peer->reading_long && text.size() < kLongMessageBytes) {
    take_read_message(peer, text, json::parse(text));
    return;
  }
  peer->long_messages.push_back(std::move(text));
  ++peer->in_flight;
  if (!peer->reading_long) read_next_long_message(peer);
}

// A message that cannot be read for want of memory ends the connection, which
// settles the page's calls, rather than the program.
void take_ws_message(const std::shared_ptr<WsPeer>& peer, bool binary, std::string text) {
  try {
    ws_message(peer, binary, std::move(text));
  } catch (...) {
    out_of_memory_reading(*peer);
  }
}

void send_event_frame(WsPeer& p, const std::string& frame) { ws_send(p, false, frame); }

std::vector<std::pair<std::string, std::string>>& backlog() {
  static auto* b = new std::vector<std::pair<std::string, std::string>>;
  return *b;
}

std::string event_frame(std::string_view ev, const std::string& payload) {
  std::string f = "{\"ev\":";
  json::write_string(f, ev);
  f += ",\"p\":";
  f += payload;
  f += "}";
  return f;
}

std::string sse_chunk(std::string_view ev, const std::string& payload) {
  std::string c = "event: ";
  c += ev;
  c += "\ndata: ";
  c += payload;
  c += "\n\n";
  return c;
}

void sse_send(SsePeer& p, const std::string& chunk) {
  if (!p.open) return;
  if (!still_reading(p.unread.admit(http_chunk_bytes(chunk.size())))) {
    p.open = false;
    listener::drop(p.fd);
    return;
  }
  soup_message_body_append(soup_server_message_get_response_body(p.msg), SOUP_MEMORY_COPY, chunk.data(), chunk.size());
  soup_server_message_unpause(p.msg);
}

void end_sse(SsePeer& p) {
  p.open = false;
  p.unwatch();
  listener::drop(p.fd);
  if (p.completed) return;
  p.completed = true;
  soup_message_body_complete(soup_server_message_get_response_body(p.msg));
  soup_server_message_unpause(p.msg);
}

// The client sends nothing after its request, and libsoup reads nothing while
// it answers: without this watch a stream whose client went away would hold
// its descriptor until the next event's write failed.
gboolean sse_socket_wakes(gint fd, GIOCondition, gpointer data) {
  std::shared_ptr<SsePeer> peer = static_cast<std::weak_ptr<SsePeer>*>(data)->lock();
  if (!peer) return G_SOURCE_REMOVE;
  char buf[4096];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
    return G_SOURCE_CONTINUE;  // bytes after the request: nobody reads them, so they go
  end_sse(*peer);  // 0: the client's end; an error: the connection's
  return G_SOURCE_REMOVE;
}

void watch_sse_hangup(const std::shared_ptr<SsePeer>& peer) {
  if (peer->fd < 0) return;
  peer->hangup_watch = g_unix_fd_source_new(peer->fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(peer->hangup_watch, G_SOURCE_FUNC(sse_socket_wakes), new std::weak_ptr<SsePeer>(peer),
                        [](gpointer d) { delete static_cast<std::weak_ptr<SsePeer>*>(d); });
  g_source_attach(peer->hangup_watch, nullptr);
}

// At the cap of streams the one that has been quiet longest makes room, so
// that a reloaded page gets its new stream and streams never crowd out page
// loads and commands.
void make_room_for_stream() {
  State& s = st();
  std::size_t open = 0;
  WsPeer* quiet_ws = nullptr;
  SsePeer* quiet_sse = nullptr;
  gint64 quiet_us = G_MAXINT64;
  for (auto& p : s.ws) {
    if (!p->sock->open()) continue;
    ++open;
    if (p->active_us < quiet_us) quiet_us = p->active_us, quiet_ws = p.get(), quiet_sse = nullptr;
  }
  for (auto& p : s.sse) {
    if (!p->open) continue;
    ++open;
    if (p->active_us < quiet_us) quiet_us = p->active_us, quiet_sse = p.get(), quiet_ws = nullptr;
  }
  if (open < listener::stream_cap()) return;
  // Ended at once: its descriptor is what the new stream needs.
  if (quiet_ws) quiet_ws->sock->end();
  if (quiet_sse) end_sse(*quiet_sse);
}

// The handshake is written: the connection is ours from here on.
void on_upgraded(SoupServerMessage* msg, gpointer) {
  const int fd = listener::hold(msg);
  GIOStream* io = soup_server_message_steal_connection(msg);
  if (!io) return;
  static std::uint64_t pages_opened = 0;
  auto peer = std::make_shared<WsPeer>();
  peer->fd = fd;
  peer->page = ++pages_opened;
  std::weak_ptr<WsPeer> weak = peer;
  PageSocket::Handlers on;
  on.message = [weak](bool binary, std::string text) {
    if (auto p = weak.lock()) take_ws_message(p, binary, std::move(text));
  };
  on.busy = [weak] {
    auto p = weak.lock();
    return p && p->in_flight >= kMostCommandsInFlight;
  };
  // The listener counts the connection as going; the peer is let go of after
  // the socket's own call has returned.
  on.closed = [weak, fd, page = peer->page] {
    listener::drop(fd);
    post([weak, page] {
      if (auto p = weak.lock()) std::erase(st().ws, p);
      if (st().cfg.page_closed) st().cfg.page_closed(page);
    });
  };
  peer->sock = std::make_unique<PageSocket>(io, fd, std::move(on));
  g_object_unref(io);
  make_room_for_stream();
  st().ws.push_back(peer);
  for (const auto& [ev, payload] : backlog()) send_event_frame(*peer, event_frame(ev, payload));
  if (st().cfg.page_opened) st().cfg.page_opened(peer->page);
}

// No extension is offered back, so what is queued is what goes on the wire
// (and the loop thread compresses nothing).
void on_ws_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  if (!soup_websocket_server_check_handshake(msg, nullptr, nullptr, nullptr, nullptr)) {
    refuse(msg, SOUP_STATUS_BAD_REQUEST, "WebSocket only");
    return;
  }
  if (soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr))
    g_signal_connect(msg, "wrote-informational", G_CALLBACK(on_upgraded), nullptr);
}

// ---- POST /invoke/CMD ----

void take_waiting_calls(const Calls& calls);

// Answers "out of memory" with nothing that needs any, and lets go of `m`.
void settle_out_of_memory(SoupServerMessage* m) {
  static constexpr char kText[] = "\"out of memory\"";
  soup_server_message_set_status(m, 400, nullptr);
  soup_server_message_set_response(m, "application/json", SOUP_MEMORY_STATIC, kText, sizeof kText - 1);
  soup_server_message_unpause(m);
  g_object_unref(m);
}

// A call of `calls` is answered: the next one that waits takes its place.
void call_answered(const Calls& calls) {
  if (!calls) return;
  --calls->in_flight;
  take_waiting_calls(calls);
}

// Made as the call is taken, which counts it in flight until its answer is
// handed to libsoup. Should not even the small out-of-memory answer reach the
// loop, the call stays counted: its client's later calls of its kind wait, the
// program goes on.
class PostReply final : public Reply {
 public:
  PostReply(SoupServerMessage* msg, Calls calls)
      : msg_(SOUP_SERVER_MESSAGE(g_object_ref(msg))), calls_(std::move(calls)) {}
  ~PostReply() override {
    try {
      on_loop([m = msg_] { g_object_unref(m); });
    } catch (...) {  // the reference is left, not the program
    }
  }
  void json(std::string text) override { finish(200, "application/json", std::move(text)); }
  void error(std::string text) override {
    try {
      finish(400, "application/json", err_json(text));
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }
  void bytes(std::vector<std::uint8_t> body) override { finish(200, "application/octet-stream", std::move(body)); }

 private:
  // The body is handed to the response as it is, without a copy. The
  // reference taken here is never the message's last: the reply holds one.
  template <class Buffer>
  void finish(guint status, const char* type, Buffer body) noexcept {
    SoupServerMessage* m = SOUP_SERVER_MESSAGE(g_object_ref(msg_));
    try {
      auto owned = std::make_shared<Buffer>(std::move(body));
      on_loop([m, status, type, owned, calls = calls_] {
        auto* held = new (std::nothrow) Buffer(std::move(*owned));
        if (!held) {
          settle_out_of_memory(m);
          call_answered(calls);
          return;
        }
        GBytes* bytes = g_bytes_new_with_free_func(
            held->data(), held->size(), [](gpointer p) { delete static_cast<Buffer*>(p); }, held);
        soup_server_message_set_status(m, status, nullptr);
        soup_message_headers_set_content_type(soup_server_message_get_response_headers(m), type, nullptr);
        SoupMessageBody* out = soup_server_message_get_response_body(m);
        soup_message_body_truncate(out);
        soup_message_body_append_bytes(out, bytes);
        g_bytes_unref(bytes);
        soup_server_message_unpause(m);
        g_object_unref(m);
        call_answered(calls);
      });
    } catch (...) {
      g_object_unref(m);
      out_of_memory();
    }
  }
  void out_of_memory() noexcept {
    SoupServerMessage* m = SOUP_SERVER_MESSAGE(g_object_ref(msg_));
    try {
      on_loop([m, calls = calls_] {
        settle_out_of_memory(m);
        call_answered(calls);
      });
    } catch (...) {
      g_object_unref(m);
    }
  }
  SoupServerMessage* msg_;
  Calls calls_;
};

// The request's body as one text, in memory that a failed allocation reports
// by throwing (libsoup's own copy would end the program).
std::string request_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  std::string text;
  for (goffset at = 0;;) {
    GBytes* chunk = soup_message_body_get_chunk(body, at);
    if (!chunk) break;
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(chunk, &n));
    try {
      text.append(p ? p : "", n);
    } catch (...) {
      g_bytes_unref(chunk);
      throw;
    }
    g_bytes_unref(chunk);
    if (n == 0) break;
    at += static_cast<goffset>(n);
  }
  return text;
}

// A call's arguments: null for a body of blanks only.
json::Result<json::Value> read_args(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json::Value();
  return json::parse(text);
}

// Dispatches the call of `msg`, paused and held, whose body read into `args`;
// lets go of `msg`. Counted in `calls` until its answer is handed over.
void dispatch_call(SoupServerMessage* msg, const std::string& cmd, json::Result<json::Value> args,
                   const Calls& calls) {
  std::shared_ptr<Answer> answer;
  try {
    if (!args) {
      std::string e = err_json("invalid JSON body: " + args.error());
      soup_server_message_set_status(msg, 400, nullptr);
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, e.data(), e.size());
      soup_server_message_unpause(msg);
      g_object_unref(msg);
      call_answered(calls);
      return;
    }
    Call call;
    call.cmd = cmd;
    call.args = std::move(*args);
    answer = std::make_shared<Answer>(std::make_unique<PostReply>(msg, calls));
    g_object_unref(msg);  // the reply holds its own reference from here on
    msg = nullptr;
    call.answer = answer;
    st().cfg.dispatch(std::move(call));
  } catch (...) {  // a failed allocation: the call is answered so, the loop goes on
    if (answer) {
      answer->error(std::string(kOutOfMemory));  // its reply hands the place on
    } else {
      settle_out_of_memory(msg);
      call_answered(calls);
    }
  }
}

// Reads and dispatches a call whose turn has come; `msg` is paused and held.
// A long body is read on a task, as a long WebSocket message is, and the call
// dispatched on the loop after: other calls meanwhile go on.
void take_call(SoupServerMessage* msg, const std::string& cmd, const Calls& calls) {
  if (calls) ++calls->in_flight;
  try {
    auto text = std::make_shared<std::string>(request_body(msg));
    if (text->size() < kLongMessageBytes) {
      dispatch_call(msg, cmd, read_args(*text), calls);
      return;
    }
    const bool started = spawn_task([msg, cmd, text, calls] {
      try {
        auto args = std::make_shared<json::Result<json::Value>>(read_args(*text));
        text->clear();
        text->shrink_to_fit();
        post([msg, cmd, args, calls] { dispatch_call(msg, cmd, std::move(*args), calls); });
      } catch (...) {
        post([msg, calls] {
          settle_out_of_memory(msg);
          call_answered(calls);
        });
      }
    });
    if (!started) dispatch_call(msg, cmd, read_args(*text), calls);
  } catch (...) {  // a failed allocation before the call was dispatched
    settle_out_of_memory(msg);
    call_answered(calls);
  }
}

// At most one of these runs at a time for `calls`: an answer handed over on
// the loop within a call's own dispatch leaves the next ones to the loop
// already running. A client and kind without calls is let go of.
void take_waiting_calls(const Calls& calls) {
  if (calls->taking) return;
  calls->taking = true;
  while (calls->in_flight < kMostHttpCallsInFlight && !calls->waiting.empty()) {
    HttpCalls::Waiting w = std::move(calls->waiting.front());
    calls->waiting.pop_front();
    take_call(w.msg, w.cmd, calls);
  }
  calls->taking = false;
  if (calls->in_flight > 0 || !calls->waiting.empty()) return;
  auto& all = st().http_calls;
  if (auto it = all.find(calls->key); it != all.end() && it->second == calls) all.erase(it);
}

// The waiting turn of a call to `cmd` from the client of `msg`: nullptr for
// one that waits for none.
Calls turn_for(SoupServerMessage* msg, std::string_view cmd) {
  State& s = st();
  const CallTurn turn = s.cfg.turn_of ? s.cfg.turn_of(cmd) : CallTurn::Other;
  if (turn == CallTurn::Now) return nullptr;
  const char* host = soup_server_message_get_remote_host(msg);
  std::string key = std::string(host ? host : "") + (turn == CallTurn::Edit ? "\nedits" : "\nothers");
  Calls& calls = s.http_calls[key];
  if (!calls) {
    calls = std::make_shared<HttpCalls>();
    calls->key = std::move(key);
  }
  return calls;
}

void handle_invoke(SoupServerMessage* msg, const char* path) {
  if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "POST only");
    return;
  }
  g_object_ref(msg);
  soup_server_message_pause(msg);
  Calls calls;
  try {
    std::string cmd = std::string(path).substr(std::strlen("/invoke/"));
    calls = turn_for(msg, cmd);
    if (!calls) {
      take_call(msg, cmd, nullptr);
      return;
    }
    calls->waiting.push_back({msg, std::move(cmd)});
  } catch (...) {
    settle_out_of_memory(msg);
    return;
  }
  take_waiting_calls(calls);
}

// ---- GET /events ----

void sse_finished(SoupServerMessage*, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<SsePeer>*>(data);
  (*holder)->open = false;
  (*holder)->unwatch();
  std::erase_if(st().sse, [&](const auto& p) { return p.get() == holder->get(); });
}

void sse_free(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SsePeer>*>(data); }

void handle_events(SoupServerMessage* msg) {
  if (std::strcmp(soup_server_message_get_method(msg), "GET") != 0) {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "GET only");
    return;
  }
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(h, "text/event-stream", nullptr);
  soup_message_headers_replace(h, "Cache-Control", "no-cache");
  // Once the stream ends, so does its connection.
  soup_message_headers_replace(h, "Connection", "close");
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  make_room_for_stream();
  auto peer = std::make_shared<SsePeer>(listener::hold(msg));
  peer->msg = msg;
  st().sse.push_back(peer);
  auto* holder = new std::shared_ptr<SsePeer>(peer);
  g_signal_connect_data(msg, "finished", G_CALLBACK(sse_finished), holder, sse_free, GConnectFlags(0));
  watch_sse_hangup(peer);
  sse_send(*peer, ": tavrik\n\n");
  for (const auto& [ev, payload] : backlog()) sse_send(*peer, sse_chunk(ev, payload));
}

// ---- the page's files ----

void handle_page(SoupServerMessage* msg, const char* path) {
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "GET only");
    return;
  }
  std::string_view p = path;
  if (p == "/") p = "/index.html";
  const Asset* a = st().cfg.assets ? st().cfg.assets->find(p) : nullptr;
  if (!a) {
    refuse(msg, SOUP_STATUS_NOT_FOUND, "not found");
    return;
  }
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(h, "Cache-Control", "no-cache");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  std::string mime(a->mime);
  soup_server_message_set_response(msg, mime.c_str(), SOUP_MEMORY_STATIC, reinterpret_cast<const char*>(a->data),
                                   a->size);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  std::string_view p = path ? path : "/";
  // Every request here passed the checks of on_headers.
  if (p.starts_with("/invoke/")) {
    handle_invoke(msg, path);
  } else if (p == "/events") {
    handle_events(msg);
  } else {
    handle_page(msg, path);
  }
}

}  // namespace

bool page_open(std::uint64_t page) {
  return std::any_of(st().ws.begin(), st().ws.end(),
                     [page](const auto& p) { return p->page == page && p->sock->open(); });
}

bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

Result<std::uint16_t> start(Config cfg) {
  State& s = st();
  s.cfg = std::move(cfg);
  s.server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "Tavrik", nullptr));
  soup_server_add_early_handler(s.server, nullptr, on_headers, nullptr, nullptr);
  soup_server_add_handler(s.server, nullptr, on_request, nullptr, nullptr);
  soup_server_add_early_handler(s.server, "/ws", on_headers, nullptr, nullptr);
  soup_server_add_handler(s.server, "/ws", on_ws_request, nullptr, nullptr);

  Result<std::uint16_t> bound = listener::start(s.server, s.cfg.port);
  if (!bound) return bound;
  s.port = *bound;
  s.host_header = "127.0.0.1:" + std::to_string(s.port);
  s.origin = "http://" + s.host_header;
  return s.port;
}

void broadcast(std::string_view event, const std::string& payload_json) {
  State& s = st();
  if (!s.server) {
    // Before the server listens: kept, and sent to each page as it connects.
    if (backlog().size() < 64) backlog().emplace_back(std::string(event), payload_json);
    return;
  }
  if (!s.ws.empty()) {
    std::string frame = event_frame(event, payload_json);
    for (auto& p : std::vector(s.ws)) send_event_frame(*p, frame);
  }
  if (!s.sse.empty()) {
    std::string chunk = sse_chunk(event, payload_json);
    for (auto& p : std::vector(s.sse)) sse_send(*p, chunk);
  }
}

}  // namespace tavrik::host::server
