// Fuzzes how Tollix's HTTP answers are taken: a loopback server in this process
// answers every request with the input's bytes as they are (status line,
// headers and body), and the program's real client reads them through the
// state fetch and the audio fetch, with their own limits, and through small
// limits that a short input can cross. Checked: a failure carries a text and no
// body, a success stays within its limit, a status of 400 or above always
// fails with its number, and a refusing read that succeeds reads what a
// truncating one reads.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "engine/analysis_worker.h"
#include "link/state_fetch.h"
#include "net/http_client.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Serves one connection at a time: reads the request's head, writes the
// current answer, ends its side and waits for the client to close, so the
// client sees the whole answer and then the end of the stream.
class RawAnswerServer {
 public:
  RawAnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    check(::listen(listener_, 16) == 0);
    socklen_t len = sizeof addr;
    check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve_forever(); }).detach();
  }

  std::uint16_t port() const { return port_; }

  void set_answer(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_.assign(bytes);
  }

 private:
  void serve_forever() {
    for (;;) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    // A client that stalls must not stall the run.
    const timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer = answer_;
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

RawAnswerServer& server() {
  static RawAnswerServer* s = new RawAnswerServer();
  return *s;
}

// What holds for every outcome of a GET with the limit `max_body`.
void check_outcome(const tavrik::HttpOutcome& got, std::size_t max_body) {
  if (got.ok()) {
    check(got.body.size() <= max_body);
    check(got.status < 400);
  } else {
    check(got.body.empty());
  }
  if (got.status >= 400) check(!got.ok() && got.error == "HTTP status " + std::to_string(got.status));
}

constexpr std::size_t kSmallLimit = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrik;
  server().set_answer(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint16_t port = server().port();

  StateFetchResult state = fetch_tc_state(port, 7);
  check(state.sv == 7);
  if (const auto* error = std::get_if<std::string>(&state.outcome)) check(!error->empty());

  const HttpOutcome audio = tc_http_get(port, "/audio/x", kTcAudioMaxBytes, BodyLimit::Refuse);
  check_outcome(audio, kTcAudioMaxBytes);

  const HttpOutcome cut = tc_http_get(port, "/state", kSmallLimit, BodyLimit::Truncate);
  check_outcome(cut, kSmallLimit);
  const HttpOutcome refused = tc_http_get(port, "/audio/x", kSmallLimit, BodyLimit::Refuse);
  check_outcome(refused, kSmallLimit);
  if (refused.ok()) {
    check(cut.ok());
    check(cut.body == refused.body);
    check(cut.status == refused.status);
  }
  return 0;
}
