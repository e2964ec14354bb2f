#pragma once
// A stand-in for Tollix on loopback: the link port (UDP, every datagram sent
// from it) and the HTTP endpoint, both on ephemeral ports. It answers "hello"
// with "welcome", streams "clk", records what it receives, serves "/state"
// and "/audio/<id>" and takes "/pads", with switches for faults.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrik::test {

struct LinkArrival {
  std::string bytes;
  std::string kind;  // its "t", empty when it has none
  std::chrono::steady_clock::time_point at;
  std::uint16_t from_port = 0;
};

struct HttpArrival {
  std::string method;
  std::string path;
  std::string x_tavrik;  // the X-TAVRIK header
  std::string body;
  std::chrono::steady_clock::time_point at;
};

// How one HTTP path answers.
struct HttpAnswer {
  int status = 200;
  std::string body;
  std::string type = "application/json";
  int delay_ms = 0;          // before the answer starts
  std::size_t pad_to = 0;    // spaces follow the body up to this many bytes in all (for oversize bodies)
};

class FakeTollix {
 public:
  FakeTollix();
  ~FakeTollix();
  FakeTollix(const FakeTollix&) = delete;
  FakeTollix& operator=(const FakeTollix&) = delete;

  std::uint16_t link_port() const { return link_port_; }
  std::uint16_t http_port() const { return http_port_; }

  // ---- link ----
  // Answer each hello with {"http":<http_port>,"sv":<sv>,"t":"welcome","ver":<ver>}.
  void answer_hello(bool on, std::string ver = "2.4.0", std::optional<std::uint64_t> sv = 0);
  void set_sv(std::optional<std::uint64_t> sv);
  // The program's link socket port: the source of the last hello (0 before one).
  std::uint16_t program_port() const;
  // Sends `datagram` from the link port to the program.
  void send(std::string_view datagram);
  // A "clk" datagram; members left out when not given.
  static std::string clk(double pos, double fps, bool run, std::optional<std::string> folder = std::nullopt,
                         std::optional<std::uint64_t> sv = std::nullopt);
  // Sends a running "clk" every `period` from position `from` at `fps`
  // (position advancing with real time) until stop_clk; returns the instant
  // of position `from`.
  std::chrono::steady_clock::time_point stream_clk(double from, double fps, std::chrono::milliseconds period,
                                                   std::optional<std::string> folder = std::nullopt);
  void stop_clk();
  std::vector<LinkArrival> arrivals(std::string_view kind = {}) const;
  // Waits until at least `count` datagrams of `kind` arrived.
  bool wait_arrivals(std::string_view kind, std::size_t count, std::chrono::milliseconds limit) const;
  void clear_arrivals();

  // ---- HTTP ----
  void set_answer(const std::string& path, HttpAnswer a);
  std::vector<HttpArrival> requests(std::string_view path = {}) const;
  bool wait_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  void receive_loop();
  std::unique_ptr<Impl> impl_;
  std::uint16_t link_port_ = 0;
  std::uint16_t http_port_ = 0;
};

}  // namespace tavrik::test
