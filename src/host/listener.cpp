#include "host/listener.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace tavrik::host::listener {
namespace {

// A page sends its request at once; anything slower holds a descriptor for nothing.
constexpr gint64 kRequestDeadlineUs = 5 * G_USEC_PER_SEC;
constexpr std::size_t kMostConnections = 512;
constexpr std::size_t kFewestConnections = 8;
constexpr int kAcceptsPerWake = 32;
// How long a shut connection counts against the cap while libsoup lets go of it.
constexpr gint64 kReleaseWaitUs = G_USEC_PER_SEC;
// Accepting pauses this long while the cap waits for a shut connection's descriptor.
constexpr guint kAcceptPauseMs = 10;
constexpr int kListenBacklog = 128;

struct Conn {
  GSocket* socket = nullptr;  // not owned: libsoup holds the connection
  int fd = -1;
  gint64 accepted_us = 0;
  gint64 deadline_us = 0;  // 0: a request is being handled
  bool held = false;       // a long-lived stream
  gint64 closing_us = 0;   // when it was shut down; 0 while open
};

struct State {
  SoupServer* server = nullptr;
  std::uint16_t port = 0;
  GSocket* listening = nullptr;
  GSource* watch = nullptr;
  int spare_fd = -1;  // given up to shed a connection when descriptors run out
  std::size_t cap = kMostConnections;
  std::map<std::string, std::unique_ptr<Conn>> conns;  // by the peer's "address:port"
  bool said_out_of_fds = false;
};

State& st() {
  static State* s = new State;
  return *s;
}

std::string peer_key(GSocketAddress* a) {
  if (!a || !G_IS_INET_SOCKET_ADDRESS(a)) return {};
  auto* in = G_INET_SOCKET_ADDRESS(a);
  gchar* ip = g_inet_address_to_string(g_inet_socket_address_get_address(in));
  std::string key = std::string(ip) + ":" + std::to_string(g_inet_socket_address_get_port(in));
  g_free(ip);
  return key;
}

Conn* conn_of(SoupServerMessage* msg) {
  auto it = st().conns.find(peer_key(soup_server_message_get_remote_address(msg)));
  return it == st().conns.end() ? nullptr : it->second.get();
}

void shut(Conn& c) {
  if (c.closing_us) return;
  c.closing_us = g_get_monotonic_time();
  ::shutdown(c.fd, SHUT_RDWR);
}

// Connections that hold a descriptor now or will soon let go of it.
struct Count {
  std::size_t counted = 0;
  bool releasing = false;
};

Count count_connections() {
  Count n;
  const gint64 now = g_get_monotonic_time();
  for (const auto& [k, c] : st().conns) {
    bool recent = c->closing_us && now - c->closing_us < kReleaseWaitUs;
    if (!c->closing_us || recent) ++n.counted;
    n.releasing = n.releasing || recent;
  }
  return n;
}

// The oldest connection that is waiting for a request; false when there is none.
bool evict_oldest_idle() {
  Conn* oldest = nullptr;
  for (auto& [k, c] : st().conns)
    if (!c->held && !c->closing_us && c->deadline_us != 0 && (!oldest || c->accepted_us < oldest->accepted_us))
      oldest = c.get();
  if (oldest) shut(*oldest);
  return oldest != nullptr;
}

void forget(gpointer key, GObject*) {
  auto* k = static_cast<std::string*>(key);
  st().conns.erase(*k);
  delete k;
}

void adopt(int fd) {
  State& s = st();
  GError* err = nullptr;
  GSocket* sock = g_socket_new_from_fd(fd, &err);
  if (!sock) {
    g_clear_error(&err);
    ::close(fd);
    return;
  }
  GSocketAddress* local = g_socket_get_local_address(sock, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(sock, nullptr);
  std::string key = peer_key(remote);
  if (key.empty() || s.conns.count(key) || count_connections().counted >= s.cap) {
    g_socket_close(sock, nullptr);
  } else {
    auto c = std::make_unique<Conn>();
    c->socket = sock;
    c->fd = fd;
    c->accepted_us = g_get_monotonic_time();
    c->deadline_us = c->accepted_us + kRequestDeadlineUs;
    g_object_weak_ref(G_OBJECT(sock), forget, new std::string(key));
    s.conns.emplace(key, std::move(c));
    GSocketConnection* stream = g_socket_connection_factory_create_connection(sock);
    soup_server_accept_iostream(s.server, G_IO_STREAM(stream), local, remote, nullptr);
    g_object_unref(stream);
  }
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  g_object_unref(sock);
}

// Out of descriptors: the waiting connection is taken with the spare one and
// closed at once, so that the listening socket does not stay readable, and the
// oldest idle connection makes room for the next.
void shed_one() {
  State& s = st();
  if (!s.said_out_of_fds) {
    std::fprintf(stderr, "[Tavrik] page server: out of file descriptors; refusing connections\n");
    std::fflush(stderr);
    s.said_out_of_fds = true;
  }
  evict_oldest_idle();
  if (s.spare_fd >= 0) ::close(s.spare_fd);
  int fd = ::accept4(g_socket_get_fd(s.listening), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  s.spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::optional<std::string> listen_on(std::uint16_t port);
gboolean on_acceptable(GSocket* sock, GIOCondition cond, gpointer);

void stop_watching() {
  State& s = st();
  if (!s.watch) return;
  g_source_destroy(s.watch);
  g_source_unref(s.watch);
  s.watch = nullptr;
}

void watch_listening() {
  State& s = st();
  s.watch = g_socket_create_source(s.listening, G_IO_IN, nullptr);
  g_source_set_callback(s.watch, G_SOURCE_FUNC(on_acceptable), nullptr, nullptr);
  g_source_attach(s.watch, nullptr);
}

gboolean resume_watching(gpointer) {
  if (st().listening && !st().watch) watch_listening();
  return G_SOURCE_REMOVE;
}

gboolean relisten(gpointer) {
  return listen_on(st().port) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The listening socket broke: it is made again on the same port, once a
// second until that works.
void restart_listening() {
  State& s = st();
  stop_watching();
  if (s.listening) {
    g_socket_close(s.listening, nullptr);
    g_object_unref(s.listening);
    s.listening = nullptr;
  }
  std::fprintf(stderr, "[Tavrik] page server: listening again on port %u\n", s.port);
  std::fflush(stderr);
  if (relisten(nullptr) == G_SOURCE_CONTINUE) g_timeout_add_seconds(1, relisten, nullptr);
}

gboolean on_acceptable(GSocket* sock, GIOCondition cond, gpointer) {
  if (cond & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) {
    restart_listening();
    return G_SOURCE_REMOVE;
  }
  State& s = st();
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    // At the cap the oldest idle connection makes room; accepting pauses until
    // libsoup has let go of it, so that its descriptor is free again.
    Count n = count_connections();
    if (n.counted >= s.cap && (n.releasing || evict_oldest_idle())) {
      stop_watching();
      g_timeout_add(kAcceptPauseMs, resume_watching, nullptr);
      return G_SOURCE_REMOVE;
    }
    int fd = ::accept4(g_socket_get_fd(sock), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      adopt(fd);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    switch (errno) {
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
        break;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        shed_one();
        break;
      default:
        restart_listening();
        return G_SOURCE_REMOVE;
    }
  }
  return G_SOURCE_CONTINUE;
}

// Nothing when listening, else the error text.
std::optional<std::string> listen_on(std::uint16_t port) {
  State& s = st();
  GError* err = nullptr;
  GSocket* sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, port);
  g_object_unref(lo);
  if (sock) g_socket_set_listen_backlog(sock, kListenBacklog);
  bool ok = sock && g_socket_bind(sock, addr, TRUE, &err) && g_socket_listen(sock, &err);
  g_object_unref(addr);
  if (!ok) {
    std::string error = err ? err->message : "listen failed";
    g_clear_error(&err);
    if (sock) g_object_unref(sock);
    return error;
  }
  g_socket_set_blocking(sock, FALSE);
  GSocketAddress* bound = g_socket_get_local_address(sock, nullptr);
  if (bound) {
    s.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  s.listening = sock;
  watch_listening();
  return std::nullopt;
}

gboolean close_overdue(gpointer) {
  const gint64 now = g_get_monotonic_time();
  for (auto& [k, c] : st().conns)
    if (!c->held && c->deadline_us != 0 && now >= c->deadline_us) shut(*c);
  return G_SOURCE_CONTINUE;
}

void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (Conn* c = conn_of(msg)) c->deadline_us = 0;
}

// The answer went out: the next request must come in time as well.
void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (Conn* c = conn_of(msg); c && !c->held) c->deadline_us = g_get_monotonic_time() + kRequestDeadlineUs;
}

// A quarter of the descriptors at most, so that files and the other sockets of
// the program still open when every connection is taken.
std::size_t connection_cap() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kMostConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(lim.rlim_cur) / 4, kFewestConnections, kMostConnections);
}

}  // namespace

Result<std::uint16_t> start(SoupServer* server, std::uint16_t port) {
  State& s = st();
  s.server = server;
  s.cap = connection_cap();
  if (std::optional<std::string> error = listen_on(port)) return Result<std::uint16_t>::failure(std::move(*error));
  s.spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), nullptr);
  g_signal_connect(server, "request-finished", G_CALLBACK(on_request_done), nullptr);
  g_signal_connect(server, "request-aborted", G_CALLBACK(on_request_done), nullptr);
  g_timeout_add_seconds(1, close_overdue, nullptr);
  return s.port;
}

int hold(SoupServerMessage* msg) {
  Conn* c = conn_of(msg);
  if (!c) return -1;
  c->held = true;
  c->deadline_us = 0;
  return c->fd;
}

void drop(int fd) {
  for (auto& [k, c] : st().conns)
    if (c->fd == fd) shut(*c);
}

std::size_t stream_cap() { return std::max<std::size_t>(1, st().cap / 2); }

}  // namespace tavrik::host::listener
