/*
 * Finds the socket address for a host and port, and encodes a message as OSC bytes through liblo.
 * An address comes from a numeric literal, then the local host, then a cache. A cache miss, or an
 * old enough failure, gives nothing and starts a lookup thread, whose result a later call picks
 * up. The cache and the set of running lookups have a mutex each, and no code here holds both at
 * once.
 */
#include "fire/osc_out.h"

#include <arpa/inet.h>
#include <lo/lo_lowlevel.h>
#include <netdb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "engine/target_messages.h"
#include "host/threads.h"
#include "json/write.h"

namespace tavrik {

namespace {

using Key = std::pair<std::string, std::uint16_t>;

// An empty `addr` records a failed lookup. `stored` matters only for those: resolve_target_addr
// returns a found address however old it is.
struct CacheEntry {
  std::optional<SocketAddr> addr;
  std::chrono::steady_clock::time_point stored;
};

// A key is in `pending` from the moment its lookup is requested until the result is in `cache`,
// which keeps a busy sender from starting one thread per message.
struct Resolver {
  std::mutex cache_mutex;
  std::map<Key, CacheEntry, std::less<>> cache;
  std::mutex pending_mutex;
  std::set<Key> pending;
};

// Allocated once and never freed, so a lookup thread still running at program exit does not touch
// a destroyed mutex or map.
Resolver& resolver() {
  static auto* r = new Resolver;
  return *r;
}

constexpr auto kRetryAfterFailure = std::chrono::seconds(5);

// `ip` is already in network byte order, `port` is in host order and is converted here. `len` is
// the size of the IPv4 structure, not of the larger storage around it.
SocketAddr ipv4_addr(in_addr ip, std::uint16_t port) {
  SocketAddr out;
  auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
  a->sin_family = AF_INET;
  a->sin_addr = ip;
  a->sin_port = htons(port);
  out.len = sizeof(sockaddr_in);
  return out;
}

// inet_pton parses numeric text only and never asks a name server, so this can run on the sending
// thread.
std::optional<SocketAddr> literal_addr(const std::string& host, std::uint16_t port) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return ipv4_addr(v4, port);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    SocketAddr out;
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(port);
    out.len = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

void dns_resolve_thread(std::string host, std::uint16_t port) {
  std::optional<SocketAddr> result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      // Takes the first IPv4 address in the resolver's order; a name with IPv6 addresses alone
      // counts as not found.
      if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
      result = ipv4_addr(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, port);
      break;
    }
    freeaddrinfo(list);
  }
  if (!result) {
    std::string quoted = "\"" + host + "\"";
    std::fprintf(stderr, "[Tavrik] cannot find the computer %s\n", quoted.c_str());
  }
  Resolver& r = resolver();
  Key key{host, port};
  {
    // The result is stored before the key leaves `pending`. In the other order there would be a
    // moment with neither entry, and a sender could start the same lookup again. Failures are
    // stored too, timed from the end of the lookup.
    std::lock_guard<std::mutex> g(r.cache_mutex);
    r.cache[key] = CacheEntry{result, std::chrono::steady_clock::now()};
  }
  std::lock_guard<std::mutex> g(r.pending_mutex);
  r.pending.erase(key);
}

// Adds one argument converted by its type text.
void add_arg(lo_message m, const OscArg& a) {
  const json::Value& v = a.value;
  if (a.type == "float") {
    lo_message_add_float(m, v.is_number() ? static_cast<float>(v.to_f64()) : 0.0f);
  } else if (a.type == "int") {
    std::int32_t i = 0;
    if (v.is_number()) {
      double d = v.to_f64();
      // Converting a double outside the int32 range is undefined in C++, so it is limited first:
      // 3e9 becomes 2147483647, -1.9 is cut to -1, and NaN gives 0.
      if (std::isnan(d))
        i = 0;
      else if (d <= -2147483648.0)
        i = INT32_MIN;
      else if (d >= 2147483647.0)
        i = INT32_MAX;
      else
        i = static_cast<std::int32_t>(std::trunc(d));
    } else if (v.is_bool()) {
      i = v.as_bool() ? 1 : 0;
    }
    lo_message_add_int32(m, i);
  } else if (a.type == "bool") {
    bool b = v.is_bool() ? v.as_bool() : (v.is_number() && v.to_f64() != 0.0);
    // OSC carries true and false in the type tag alone, with no argument bytes.
    if (b)
      lo_message_add_true(m);
    else
      lo_message_add_false(m);
  } else if (v.is_string()) {
    lo_message_add_string(m, v.as_string().c_str());
  } else {
    // Any other value goes out as its JSON text, so a null becomes the string "null".
    lo_message_add_string(m, json::to_text(v).c_str());
  }
}

}  // namespace

// Gives an empty string when liblo cannot create the message.
std::string encode_osc(std::string_view address, const std::vector<OscArg>& args) {
  lo_message m = lo_message_new();
  if (!m) return {};
  for (const OscArg& a : args) add_arg(m, a);
  std::string path(address);
  std::string out(lo_message_length(m, path.c_str()), '\0');
  size_t size = out.size();
  lo_message_serialise(m, path.c_str(), out.data(), &size);
  out.resize(size);
  lo_message_free(m);
  return out;
}

std::optional<SocketAddr> resolve_target_addr(std::string_view host_text, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  std::string host(trim_unicode(host_text));
  if (auto lit = literal_addr(host, port)) return lit;
  // Text that is empty after trimming also means this computer, 127.0.0.1.
  if (host.empty() || ascii_iequal(host, "localhost")) return ipv4_addr(in_addr{htonl(INADDR_LOOPBACK)}, port);
  Resolver& r = resolver();
  bool respawn = false;
  {
    std::lock_guard<std::mutex> g(r.cache_mutex);
    auto it = r.cache.find(Key{host, port});
    if (it == r.cache.end()) {
      respawn = true;
    } else if (it->second.addr) {
      return it->second.addr;
    } else {
      // A name that failed 3 s ago gives nothing and is left alone; at 6 s it is tried again. The
      // failed entry stays until the new result replaces it.
      respawn = std::chrono::steady_clock::now() - it->second.stored > kRetryAfterFailure;
    }
  }
  if (respawn) spawn_dns_resolve(host, port);
  return std::nullopt;
}

void spawn_dns_resolve(const std::string& host, std::uint16_t port) {
  Resolver& r = resolver();
  Key key{host, port};
  {
    std::lock_guard<std::mutex> g(r.pending_mutex);
    if (!r.pending.insert(key).second) return;
  }
  // A value returned here is treated as a failed start. The key must then be removed, since no
  // thread will do it and the name could never be looked up again.
  if (host::start_thread("tavrik-dns", host::kDefaultStack, [host, port] { dns_resolve_thread(host, port); })
          .has_value()) {
    std::lock_guard<std::mutex> g(r.pending_mutex);
    r.pending.erase(key);
  }
}

}  // namespace tavrik
