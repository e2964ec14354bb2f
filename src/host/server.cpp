#include "host/server.h"

#include <libsoup/soup.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/loop.h"
#include "json/json.h"
#include "json/write.h"

namespace tavrik::host::server {
namespace {

struct WsPeer {
  SoupWebsocketConnection* conn = nullptr;
  bool open = true;
};

struct SsePeer {
  SoupServerMessage* msg = nullptr;
  bool open = true;
};

// Never destroyed: tasks may still answer while the process ends.
struct State {
  Config cfg;
  SoupServer* server = nullptr;
  std::uint16_t port = 0;
  std::string host_header;  // "127.0.0.1:PORT"
  std::string origin;       // "http://127.0.0.1:PORT"
  std::vector<std::shared_ptr<WsPeer>> ws;
  std::vector<std::shared_ptr<SsePeer>> sse;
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

// Host names the server itself; data routes carry the token; a WebSocket (and
// any request that states an Origin) comes from the page's own origin.
bool checked(SoupServerMessage* msg, Need need) {
  State& s = st();
  const char* host = header(msg, "Host");
  if (!host || s.host_header != host) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "foreign host");
    return false;
  }
  const char* origin = header(msg, "Origin");
  bool own = origin && (s.origin == origin || (!s.cfg.window_origin.empty() && s.cfg.window_origin == origin));
  if ((need == Need::Socket && !origin) || (origin && need != Need::Page && !own)) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "foreign origin");
    return false;
  }
  if (need != Need::Page && !same_secret(query_token(msg), s.cfg.token)) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "bad token");
    return false;
  }
  return true;
}

std::string err_json(const std::string& text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// ---- WebSocket ----

class WsReply final : public Reply {
 public:
  WsReply(std::weak_ptr<WsPeer> peer, std::uint64_t id) : peer_(std::move(peer)), id_(id) {}
  void json(std::string text) override {
    send_text("{\"id\":" + std::to_string(id_) + ",\"ok\":" + text + "}");
  }
  void error(std::string text) override {
    send_text("{\"err\":" + err_json(text) + ",\"id\":" + std::to_string(id_) + "}");
  }
  void bytes(std::vector<std::uint8_t> body) override {
    std::vector<std::uint8_t> frame(8 + body.size());
    for (int i = 0; i < 8; ++i) frame[i] = static_cast<std::uint8_t>(id_ >> (8 * i));
    if (!body.empty()) std::memcpy(frame.data() + 8, body.data(), body.size());
    on_loop([peer = peer_, frame = std::move(frame)] {
      auto p = peer.lock();
      if (p && p->open) soup_websocket_connection_send_binary(p->conn, frame.data(), frame.size());
    });
  }

 private:
  void send_text(std::string text) {
    on_loop([peer = peer_, text = std::move(text)] {
      auto p = peer.lock();
      if (p && p->open) soup_websocket_connection_send_text(p->conn, text.c_str());
    });
  }
  std::weak_ptr<WsPeer> peer_;
  std::uint64_t id_;
};

void ws_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<WsPeer>*>(data);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize n = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(message, &n));
  auto parsed = json::parse(std::string_view(p ? p : "", n));
  const json::Value* id = parsed ? parsed->get("id") : nullptr;
  if (!id || id->kind() != json::Value::Kind::UInt) {
    g_printerr("[Tavrik] page message without an id dropped\n");
    return;
  }
  Call call;
  call.answer = std::make_shared<Answer>(std::make_unique<WsReply>(*holder, id->as_uint()));
  const json::Value* cmd = parsed->get("cmd");
  if (!cmd || !cmd->is_string()) {
    call.answer->error("message without a command name");
    return;
  }
  call.cmd = cmd->as_string();
  if (const json::Value* a = parsed->get("args")) call.args = *a;
  st().cfg.dispatch(std::move(call));
}

void ws_closed(SoupWebsocketConnection* conn, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<WsPeer>*>(data);
  (*holder)->open = false;
  std::erase_if(st().ws, [&](const auto& p) { return p.get() == holder->get(); });
  // Our reference goes once the signal has been handled; the handlers' data
  // goes with the connection.
  post([conn] { g_object_unref(conn); });
}

void ws_free(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WsPeer>*>(data); }

void send_event_frame(WsPeer& p, const std::string& frame) {
  if (p.open && soup_websocket_connection_get_state(p.conn) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_send_text(p.conn, frame.c_str());
}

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
  soup_message_body_append(soup_server_message_get_response_body(p.msg), SOUP_MEMORY_COPY, chunk.data(), chunk.size());
  soup_server_message_unpause(p.msg);
}

void on_websocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn, gpointer) {
  auto peer = std::make_shared<WsPeer>();
  peer->conn = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn));
  soup_websocket_connection_set_max_incoming_payload_size(conn, 256u << 20);
  soup_websocket_connection_set_keepalive_interval(conn, 0);
  st().ws.push_back(peer);
  auto* holder = new std::shared_ptr<WsPeer>(peer);
  g_signal_connect_data(conn, "message", G_CALLBACK(ws_message), holder, ws_free, GConnectFlags(0));
  g_signal_connect_data(conn, "closed", G_CALLBACK(ws_closed), holder, nullptr, GConnectFlags(0));
  for (const auto& [ev, payload] : backlog()) send_event_frame(*peer, event_frame(ev, payload));
}

// Runs before the handshake: refuses it unless the request passes the checks.
void on_ws_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  checked(msg, Need::Socket);
}

// ---- POST /invoke/CMD ----

class PostReply final : public Reply {
 public:
  explicit PostReply(SoupServerMessage* msg) : msg_(SOUP_SERVER_MESSAGE(g_object_ref(msg))) {}
  ~PostReply() override {
    SoupServerMessage* m = msg_;
    on_loop([m] { g_object_unref(m); });
  }
  void json(std::string text) override { finish(200, "application/json", std::move(text)); }
  void error(std::string text) override { finish(400, "application/json", err_json(text)); }
  void bytes(std::vector<std::uint8_t> body) override { finish(200, "application/octet-stream", std::move(body)); }

 private:
  // The body is handed to the response as it is, without a copy.
  template <class Buffer>
  void finish(guint status, const char* type, Buffer body) {
    SoupServerMessage* m = SOUP_SERVER_MESSAGE(g_object_ref(msg_));
    auto owned = std::make_shared<Buffer>(std::move(body));
    on_loop([m, status, type, owned] {
      auto* held = new Buffer(std::move(*owned));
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
    });
  }
  SoupServerMessage* msg_;
};

void handle_invoke(SoupServerMessage* msg, const char* path) {
  if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "POST only");
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize n = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  std::string_view text(p ? p : "", n);
  json::Value args;
  bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (!blank) {
    auto parsed = json::parse(text);
    if (!parsed) {
      g_bytes_unref(bytes);
      std::string e = err_json("invalid JSON body: " + parsed.error());
      soup_server_message_set_status(msg, 400, nullptr);
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, e.data(), e.size());
      return;
    }
    args = std::move(*parsed);
  }
  g_bytes_unref(bytes);
  Call call;
  call.cmd = path + std::strlen("/invoke/");
  call.args = std::move(args);
  soup_server_message_pause(msg);
  call.answer = std::make_shared<Answer>(std::make_unique<PostReply>(msg));
  st().cfg.dispatch(std::move(call));
}

// ---- GET /events ----

void sse_finished(SoupServerMessage*, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<SsePeer>*>(data);
  (*holder)->open = false;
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
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  auto peer = std::make_shared<SsePeer>();
  peer->msg = msg;
  st().sse.push_back(peer);
  auto* holder = new std::shared_ptr<SsePeer>(peer);
  g_signal_connect_data(msg, "finished", G_CALLBACK(sse_finished), holder, sse_free, GConnectFlags(0));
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
  if (p.starts_with("/invoke/")) {
    if (checked(msg, Need::Data)) handle_invoke(msg, path);
  } else if (p == "/events") {
    if (checked(msg, Need::Data)) handle_events(msg);
  } else if (p == "/ws") {
    // A plain request to the socket path that is no WebSocket handshake.
    if (checked(msg, Need::Socket)) refuse(msg, SOUP_STATUS_BAD_REQUEST, "WebSocket only");
  } else {
    if (checked(msg, Need::Page)) handle_page(msg, path);
  }
}

}  // namespace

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

bool start(Config cfg, std::uint16_t* bound, std::string* error) {
  State& s = st();
  s.cfg = std::move(cfg);
  s.server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "Tavrik", nullptr));
  soup_server_add_handler(s.server, nullptr, on_request, nullptr, nullptr);
  soup_server_add_handler(s.server, "/ws", on_ws_request, nullptr, nullptr);
  soup_server_add_websocket_handler(s.server, "/ws", nullptr, nullptr, on_websocket, nullptr, nullptr);

  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, s.cfg.port);
  g_object_unref(lo);
  GError* err = nullptr;
  gboolean ok = soup_server_listen(s.server, addr, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(addr);
  if (!ok) {
    if (error) *error = err ? err->message : "listen failed";
    if (err) g_error_free(err);
    return false;
  }
  GSList* uris = soup_server_get_uris(s.server);
  for (GSList* u = uris; u; u = u->next) {
    s.port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(u->data)));
    g_uri_unref(static_cast<GUri*>(u->data));
  }
  g_slist_free(uris);
  s.host_header = "127.0.0.1:" + std::to_string(s.port);
  s.origin = "http://" + s.host_header;
  *bound = s.port;
  return true;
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
