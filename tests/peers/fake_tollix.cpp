/*
 * Opens a UDP socket and an HTTP server on loopback, each served from its own thread, and logs
 * what arrives with its time. Both sides append to their log under one mutex and then notify one
 * condition variable, on which the wait calls sleep. Welcomes, single datagrams and the clock
 * stream all leave through the same UDP socket, so the program sees one source port. Datagrams go
 * to the port the last hello came from, so a hello has to arrive before send or stream_clk can
 * reach the program.
 */
#include "peers/fake_tollix.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

#include "json/json.h"

namespace tavrik::test {

using Clock = std::chrono::steady_clock;

struct FakeTollix::Impl {
  int udp = -1;
  // Atomic because the destructor sets it without the mutex, while the receive loop and the wait
  // in pause_for read it.
  std::atomic<bool> stop{false};
  std::thread udp_thread;

  httplib::Server server;
  std::thread http_thread;

  // Guards the logs, the answers, the program port and the welcome settings. Mutable, like the
  // condition variable, so that the const readers can lock and wait.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LinkArrival> link;
  std::vector<HttpArrival> http;
  std::map<std::string, HttpAnswer> answers;
  std::uint16_t program_port = 0;
  bool welcome = false;
  std::string ver;
  std::optional<std::uint64_t> sv;

  // Separate from `stop`, so a clock stream can end and another start while the peer keeps
  // running.
  std::atomic<bool> clk_stop{false};
  std::thread clk_thread;

  // Takes no lock: a caller fetches the port first. The result of sendto is not looked at, so a
  // failed send goes unreported.
  void send_to(std::uint16_t port, std::string_view data) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(udp, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // Waits `ms` or until the peer stops.
  void pause_for(int ms) {
    std::unique_lock<std::mutex> g(mutex);
    // Each arrival notifies `changed` too, so the predicate keeps a delayed answer asleep through
    // those. The wait gives up the mutex, so other requests are logged meanwhile.
    changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return stop.load(); });
  }
};

namespace {

// Text that is not JSON, not an object, or without a string "t" yields an empty kind; the datagram
// is still recorded.
std::string kind_of(std::string_view bytes) {
  auto v = json::parse(bytes);
  if (!v || !v->is_object()) return "";
  const json::Value* t = v->as_object().find("t");
  return t && t->is_string() ? t->as_string() : "";
}

std::string welcome_text(const std::string& ver, std::uint16_t http, std::optional<std::uint64_t> sv) {
  json::Object o{{"t", "welcome"}, {"ver", ver}, {"http", http}};
  // Without a value the member is absent, not null or 0.
  if (sv) o.set("sv", *sv);
  return json::to_text(json::Value(std::move(o)));
}

}  // namespace

FakeTollix::FakeTollix() : impl_(std::make_unique<Impl>()) {
  impl_->udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed sin_port asks the kernel for a free port; getsockname then writes the chosen one
  // back into `a`.
  if (impl_->udp < 0 || bind(impl_->udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(impl_->udp, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("fake Tollix: no UDP port");
  link_port_ = ntohs(a.sin_port);
  // recvfrom gives up after 50 ms, so the loop gets to look at `stop`. Without the timeout the
  // join in the destructor could block for good on a silent socket.
  timeval tv{0, 50 * 1000};
  setsockopt(impl_->udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  impl_->udp_thread = std::thread([this] { receive_loop(); });

  // The type is left at its JSON default here. A path with no entry in the map gets a 404 until
  // set_answer adds one.
  impl_->answers["/state"] = HttpAnswer{200, "{}"};
  impl_->answers["/pads"] = HttpAnswer{200, "ok", "text/plain"};
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    HttpAnswer answer;
    bool found = false;
    {
      std::lock_guard<std::mutex> g(impl_->mutex);
      // Logged before the lookup, so requests() also shows those that end in a 404.
      impl_->http.push_back({req.method, req.path, req.get_header_value("X-TAVRIK"), req.body, Clock::now()});
      auto it = impl_->answers.find(req.path);
      if (it != impl_->answers.end()) {
        answer = it->second;
        found = true;
      }
    }
    // Comes before the delay, so a test waiting in wait_requests wakes while the answer is still
    // pending.
    impl_->changed.notify_all();
    if (!found) {
      res.status = 404;
      return;
    }
    if (answer.delay_ms > 0) impl_->pause_for(answer.delay_ms);
    res.status = answer.status;
    // pad_to counts the body as well: a 2-byte body with pad_to 100 is followed by 98 spaces. The
    // default 0 always takes this plain branch.
    if (answer.pad_to <= answer.body.size()) {
      res.set_content(answer.body, answer.type);
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the body
    // instead of referring to the local `answer`.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(answer.pad_to, answer.type,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // With 2 bytes padded to 100, the call at offset 0 writes the body
                               // and the call at offset 2 writes the 98 spaces. One call writes at
                               // most 65536 spaces, so a huge padding is never held in memory at
                               // once.
                               if (offset < body->size()) {
                                 sink.write(body->data() + offset, body->size() - offset);
                               } else {
                                 const std::string spaces(std::min<std::size_t>(length, 1 << 16), ' ');
                                 sink.write(spaces.data(), spaces.size());
                               }
                               return true;
                             });
  };
  impl_->server.Get(".*", handle);
  impl_->server.Post(".*", handle);
  // Binding before the thread starts makes the port known here, and a failure can be thrown from
  // the constructor.
  const int port = impl_->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake Tollix: no HTTP port");
  http_port_ = static_cast<std::uint16_t>(port);
  impl_->http_thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeTollix::~FakeTollix() {
  // The stream thread sends through the UDP socket, so it ends first; the socket is closed last,
  // once the receive thread has joined too.
  stop_clk();
  impl_->stop = true;
  // Wakes a handler sleeping in pause_for, so shutdown need not sit out a long answer delay.
  impl_->changed.notify_all();
  impl_->server.stop();
  impl_->http_thread.join();
  impl_->udp_thread.join();
  close(impl_->udp);
}

void FakeTollix::receive_loop() {
  char buf[65536];
  while (!impl_->stop) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(impl_->udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A timeout or an error lands here and leads back to the `stop` test. An empty datagram has n
    // == 0 and is recorded.
    if (n < 0) continue;
    LinkArrival a{std::string(buf, static_cast<std::size_t>(n)), "", Clock::now(), ntohs(from.sin_port)};
    a.kind = kind_of(a.bytes);
    std::optional<std::string> reply;
    {
      std::lock_guard<std::mutex> g(impl_->mutex);
      // The port is learned even with welcomes switched off. The reply is built under the lock
      // from settings that belong together, and sent after the lock is released.
      if (a.kind == "hello") {
        impl_->program_port = a.from_port;
        if (impl_->welcome) reply = welcome_text(impl_->ver, http_port_, impl_->sv);
      }
      impl_->link.push_back(std::move(a));
    }
    impl_->changed.notify_all();
    if (reply) impl_->send_to(ntohs(from.sin_port), *reply);
  }
}

void FakeTollix::answer_hello(bool on, std::string ver, std::optional<std::uint64_t> sv) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->welcome = on;
  impl_->ver = std::move(ver);
  impl_->sv = sv;
}

// Changes what later welcomes carry; nothing is sent now.
void FakeTollix::set_sv(std::optional<std::uint64_t> sv) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->sv = sv;
}

std::uint16_t FakeTollix::program_port() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->program_port;
}

void FakeTollix::send(std::string_view datagram) { impl_->send_to(program_port(), datagram); }

std::string FakeTollix::clk(double pos, double fps, bool run, std::optional<std::string> folder,
                            std::optional<std::uint64_t> sv) {
  json::Object o{{"t", "clk"}, {"pos", pos}, {"fps", fps}, {"run", run}, {"src", "clock"}};
  if (folder) o.set("folder", *folder);
  if (sv) o.set("sv", *sv);
  return json::to_text(json::Value(std::move(o)));
}

std::chrono::steady_clock::time_point FakeTollix::stream_clk(double from, double fps, std::chrono::milliseconds period,
                                                              std::optional<std::string> folder) {
  // Joins an earlier stream before clearing the flag; in the other order the old thread could miss
  // its stop and run on.
  stop_clk();
  impl_->clk_stop = false;
  // The time line starts now, not when the thread first runs.
  const auto start = Clock::now();
  impl_->clk_thread = std::thread([this, start, from, fps, period, folder] {
    while (!impl_->clk_stop) {
      // The position comes from the elapsed time, not from a sum of periods, so late wake-ups do
      // not add up. From 100 at 25 fps, a datagram sent after 2 s carries pos 150 and ms 2000.
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      json::Object o{{"t", "clk"},  {"pos", from + fps * elapsed}, {"fps", fps},
                     {"run", true}, {"src", "clock"},              {"ms", elapsed * 1000.0}};
      if (folder) o.set("folder", *folder);
      send(json::to_text(json::Value(std::move(o))));
      std::this_thread::sleep_for(period);
    }
  });
  return start;
}

// Harmless to call with no stream running. The join may last about one period, as the thread may
// be asleep.
void FakeTollix::stop_clk() {
  impl_->clk_stop = true;
  if (impl_->clk_thread.joinable()) impl_->clk_thread.join();
}

namespace {

// The records whose `field` equals `wanted` (every record for an empty one).
template <class T>
std::vector<T> matching(const std::vector<T>& all, std::string T::*field, std::string_view wanted) {
  std::vector<T> out;
  for (const T& r : all)
    if (wanted.empty() || r.*field == wanted) out.push_back(r);
  return out;
}

}  // namespace

std::vector<LinkArrival> FakeTollix::arrivals(std::string_view kind) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return matching(impl_->link, &LinkArrival::kind, kind);
}

bool FakeTollix::wait_arrivals(std::string_view kind, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> g(impl_->mutex);
  // Arrivals already in the log count, so clear_arrivals first when waiting for new ones. Returns
  // false if the limit passes with too few.
  return impl_->changed.wait_for(g, limit,
                                 [&] { return matching(impl_->link, &LinkArrival::kind, kind).size() >= count; });
}

void FakeTollix::clear_arrivals() {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->link.clear();
}

// Applies from the next request on: a request already being answered works on its own copy.
void FakeTollix::set_answer(const std::string& path, HttpAnswer a) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->answers[path] = std::move(a);
}

std::vector<HttpArrival> FakeTollix::requests(std::string_view path) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return matching(impl_->http, &HttpArrival::path, path);
}

bool FakeTollix::wait_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> g(impl_->mutex);
  return impl_->changed.wait_for(g, limit,
                                 [&] { return matching(impl_->http, &HttpArrival::path, path).size() >= count; });
}

}  // namespace tavrik::test
