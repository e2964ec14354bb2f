#include "net/http_client.h"

#include <httplib.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrik {
namespace {

using Clock = std::chrono::steady_clock;

void configure(httplib::Client& client, int connect_ms, int read_ms) {
  client.set_connection_timeout(connect_ms / 1000, (connect_ms % 1000) * 1000);
  client.set_read_timeout(read_ms / 1000, (read_ms % 1000) * 1000);
  client.set_write_timeout(read_ms / 1000, (read_ms % 1000) * 1000);
  client.set_keep_alive(false);
}

std::string status_error(int status) { return "HTTP status " + std::to_string(status); }

// The allocator's mapping threshold (see free_memory.cpp): below it, freed
// blocks stay in the thread's arena.
constexpr std::size_t kWholeCapRoomBytes = 32u << 20;

std::string too_large(std::size_t max_body) { return "body over " + std::to_string(max_body) + " bytes"; }

// Redirects are not followed: the answer is a redirect, and says where to.
// The place is shown as sent, cut short and with anything unprintable as "?".
std::string redirect_text(int status, const std::string& location) {
  constexpr std::size_t kMostShownBytes = 200;
  std::string text = "redirect (HTTP " + std::to_string(status) + ")";
  if (location.empty()) return text + " without a Location";
  std::string shown;
  for (std::size_t i = 0; i < location.size() && i < kMostShownBytes; ++i) {
    const auto c = static_cast<unsigned char>(location[i]);
    shown += c > 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (location.size() > kMostShownBytes) shown += "...";
  return text + " to " + shown;
}

bool redirect_status(int status) { return status >= 300 && status < 400; }

std::string seconds_text(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", ms / 1000.0);
  return buf;
}

std::string endpoint_text(const std::string& host, std::uint16_t port) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string errno_text(int err) {
  const char* d = strerrordesc_np(err);
  std::string t = d ? d : "error " + std::to_string(err);
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z' && !(t.size() > 1 && t[1] >= 'A' && t[1] <= 'Z')) t[0] += 'a' - 'A';
  return t;
}

// Why a connection to host:port fails, found by making one; empty when it
// connects. The library's own failure does not say why.
std::string connect_failure(const std::string& host, std::uint16_t port, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return "no such host";
  std::string why = "no address";
  for (const addrinfo* a = list; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = errno_text(errno);
      continue;
    }
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, timeout_ms);
      if (n == 0) {
        err = ETIMEDOUT;
      } else if (n < 0) {
        err = errno;
      } else {
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    ::close(fd);
    if (err == 0) {
      freeaddrinfo(list);
      return {};
    }
    why = err == ETIMEDOUT ? "no answer within " + seconds_text(timeout_ms) : errno_text(err);
  }
  freeaddrinfo(list);
  return why;
}

// Ends a request at its deadline. The library's stop shuts the socket, which
// ends a read or write under way; it is repeated until the request returns,
// since a socket still connecting is not yet the client's to shut.
class Deadline {
 public:
  Deadline(httplib::Client& client, Clock::time_point at) : client_(client), at_(at) {
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      // Without the watcher each read still has its time-out, and the
      // callbacks below look at the clock.
    }
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool passed() const { return passed_.load() || Clock::now() >= at_; }
  // Whether the request was stopped: what it read may then look whole and not be.
  bool stopped() const { return passed_.load(); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, at_, [this] { return done_; })) return;
    passed_.store(true);
    while (!done_) {
      lock.unlock();
      client_.stop();
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
  }

  httplib::Client& client_;
  const Clock::time_point at_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> passed_{false};
  std::thread thread_;
};

struct Peer {
  std::string host;
  std::uint16_t port = 0;
  int connect_ms = 0;
  int read_ms = 0;
  int deadline_ms = 0;
};

// The words for a request that ended without an answer. `quiet_ms` is how long
// nothing had arrived when it ended.
std::string failure_text(const Peer& t, httplib::Error error, bool deadline_passed, std::int64_t quiet_ms) {
  const std::string at = endpoint_text(t.host, t.port);
  if (deadline_passed) return "no whole answer from " + at + " within " + seconds_text(t.deadline_ms);
  switch (error) {
    case httplib::Error::Connection:
      return "could not connect to " + at;
    case httplib::Error::ConnectionTimeout:
      return "could not connect to " + at + " (no answer within " + seconds_text(t.connect_ms) + ")";
    case httplib::Error::Read:
      if (quiet_ms + 50 >= t.read_ms) return "no answer from " + at + " for " + seconds_text(t.read_ms);
      return at + " closed the connection before the answer was whole";
    case httplib::Error::Write:
      return "could not send the request to " + at;
    default:
      return "request to " + at + " failed (" + httplib::to_string(error) + ")";
  }
}

bool connect_error(httplib::Error e) {
  return e == httplib::Error::Connection || e == httplib::Error::ConnectionTimeout;
}

// Runs `send` (one request on the client it is given) within the target's
// deadline; a request that could not connect is tried once more, after a
// connect of its own that says why when it fails too. `send` returns the
// library's result and keeps `last_data` at the time something last arrived.
template <class Send>
HttpOutcome run_request(const Peer& t, Send&& send) {
  HttpOutcome out;
  const Clock::time_point at = Clock::now() + std::chrono::milliseconds(t.deadline_ms);
  for (int attempt = 0;; ++attempt) {
    httplib::Client client(t.host, t.port);
    configure(client, t.connect_ms, t.read_ms);
    Clock::time_point last_data = Clock::now();
    bool passed = false;
    out = HttpOutcome{};
    httplib::Error error = httplib::Error::Success;
    {
      Deadline deadline(client, at);
      const auto in_time = [&] {
        last_data = Clock::now();
        return !deadline.passed();
      };
      error = send(client, out, in_time);
      passed = deadline.stopped() || (error != httplib::Error::Success && deadline.passed());
    }
    if (error == httplib::Error::Success && !passed) return out;
    std::string().swap(out.body);  // what was read goes before anything else is
    if (!out.error.empty() && !passed) return out;  // the callback's own reason
    if (!passed && connect_error(error)) {
      const std::string why = connect_failure(t.host, t.port, t.connect_ms);
      if (attempt == 0 && why.empty() && Clock::now() < at) continue;
      if (!why.empty()) {
        out.error = "could not connect to " + endpoint_text(t.host, t.port) + " (" + why + ")";
        return out;
      }
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_data).count();
    out.error = failure_text(t, error, passed, quiet);
    out.status = 0;
    return out;
  }
}

}  // namespace

HttpOutcome tc_http_get(std::uint16_t port, const std::string& path, std::size_t max_body, BodyLimit limit,
                        int deadline_ms) {
  return http_get(
      HttpGetRequest{"127.0.0.1", port, path, {{"X-TAVRIK", "1"}}, 800, 20'000, max_body, limit, deadline_ms});
}

HttpOutcome http_get(const HttpGetRequest& request) {
  const std::size_t max_body = request.max_body;
  const BodyLimit limit = request.limit;
  // The library would take an empty host for this computer; it names none.
  if (request.host.empty()) {
    HttpOutcome out;
    out.error = "invalid address: no host";
    return out;
  }
  httplib::Headers headers;
  for (const auto& [k, v] : request.headers) headers.emplace(k, v);
  const Peer target{request.host, request.port, request.connect_timeout_ms, request.read_timeout_ms,
                      request.deadline_ms};
  return run_request(target, [&](httplib::Client& client, HttpOutcome& out, const auto& in_time) {
    bool oversize = false;
    bool cut = false;
    std::string location;
    auto on_response = [&](const httplib::Response& res) {
      out.status = res.status;
      if (!in_time()) return false;
      if (res.status >= 400) return false;
      if (redirect_status(res.status)) {
        location = res.get_header_value("Location");
        return false;
      }
      if (res.has_header("Content-Length")) {
        const std::string declared = res.get_header_value("Content-Length");
        std::uint64_t n = 0;
        const auto [p, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
        const bool over = ec == std::errc::result_out_of_range || (ec == std::errc() && n > max_body);
        if (over && limit == BodyLimit::Refuse) {
          oversize = true;
          return false;
        }
        // Room for the declared body at once, rather than growing to twice it.
        if (ec == std::errc() && !over) out.body.reserve(static_cast<std::size_t>(n));
      }
      return true;
    };
    auto on_data = [&](const char* data, std::size_t len) {
      if (!in_time()) return false;
      const std::size_t room = max_body - out.body.size();
      if (len > room) {
        if (limit == BodyLimit::Refuse) {
          oversize = true;
          return false;
        }
        out.body.append(data, room);
        cut = true;
        return false;
      }
      // A body of unknown length that may reach the cap gets the cap's room at
      // once: grown step by step, each copy it outgrew would stay in the
      // thread's arena, twice the cap in all, on every thread that reads one.
      // A cap beyond the allocator's mapping threshold (a track's audio) is not
      // reserved whole: copies that large are mappings of their own, given back when freed.
      if (limit == BodyLimit::Refuse && max_body <= kWholeCapRoomBytes && out.body.size() + len > out.body.capacity())
        out.body.reserve(max_body);
      out.body.append(data, len);
      return true;
    };
    const httplib::Result res = client.Get(request.path, headers, on_response, on_data);
    if (oversize) {
      out.error = too_large(max_body);
    } else if (out.status >= 400) {
      out.error = status_error(out.status);
    } else if (redirect_status(out.status)) {
      out.error = redirect_text(out.status, location);
    } else if (!res && cut && res.error() == httplib::Error::Canceled) {
      return httplib::Error::Success;  // a truncating read that stopped at the limit
    }
    if (!out.error.empty()) return httplib::Error::Canceled;
    return res ? httplib::Error::Success : res.error();
  });
}

HttpOutcome tc_http_post(std::uint16_t port, const std::string& path, const std::string& body,
                         const std::string& content_type) {
  const Peer target{"127.0.0.1", port, 800, 20'000, kHttpDeadlineMs};
  const httplib::Headers headers{{"X-TAVRIK", "1"}};
  return run_request(target, [&](httplib::Client& client, HttpOutcome& out, const auto&) {
    const httplib::Result res = client.Post(path, headers, body, content_type);
    if (!res) return res.error();
    out.status = res->status;
    if (res->status >= 400) {
      out.error = status_error(res->status);
      return httplib::Error::Canceled;
    }
    return httplib::Error::Success;
  });
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace tavrik
