// Items on the network outputs: OSC sender and link socket, on loopback.
#include <lo/lo_lowlevel.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "diag/selftest.h"
#include "fire/output.h"
#include "host/udp_socket.h"
#include "host/version.h"

namespace tavrik::diag {
namespace {

// UDP reports no loss to the receiver, so without a limit a datagram that did not arrive would
// leave the self-test waiting for good.
constexpr int kReceiveTimeoutMs = 2000;
constexpr char kOscAddress[] = "/composition/layers/1/clips/2/connect";

// Port 0 lets the system pick a free port, so the items do not collide with a running program; the
// sender asks for the number through local_port().
Result<std::shared_ptr<UdpSocket>> bind_loopback(bool with_timeout) {
  auto s = UdpSocket::bind_ipv4("127.0.0.1", 0);
  // The error text is built from errno, so no other system call may come between the failed
  // setting and this return.
  if (s && with_timeout && !(*s)->set_receive_timeout_ms(kReceiveTimeoutMs))
    return Result<std::shared_ptr<UdpSocket>>::failure(std::strerror(errno));
  return s;
}

// The system's text for a failed receive; a time-out reads as one.
std::string receive_error() { return errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : std::strerror(errno); }

// Describes a received packet for the failure line as its path and argument types. A packet that
// liblo cannot parse gives the path alone, or an empty text when there is no readable path either.
// The casts are there because liblo takes non-const pointers.
std::string osc_debug(const char* data, std::size_t size) {
  std::string out;
  const char* path = lo_get_path(const_cast<char*>(data), static_cast<ssize_t>(size));
  out += path ? path : "";
  int result = 0;
  lo_message m = lo_message_deserialise(const_cast<char*>(data), size, &result);
  if (m) {
    out += " ,";
    out += lo_message_get_types(m);
    lo_message_free(m);
  }
  return out;
}

}  // namespace

// Sends one message through the program's own send_osc to a socket opened here, then parses what
// arrived with liblo. The address is compared; the argument only has to parse.
ItemOutcome osc_out_item() {
  auto bound = bind_loopback(true);
  if (!bound) return {false, bound.error()};
  const std::shared_ptr<UdpSocket>& sock = *bound;
  OscMessage msg;
  msg.host = "127.0.0.1";
  msg.port = sock->local_port();
  msg.address = kOscAddress;
  msg.args.push_back(OscArg{"int", json::Value(1)});
  auto t0 = std::chrono::steady_clock::now();
  if (!send_osc(msg)) return {false, "send failed"};
  char buf[1024];
  long n = sock->receive(buf, sizeof buf, nullptr);
  // The time is taken before parsing, so it covers sending and receiving only.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  if (n < 0) return {false, receive_error()};
  int result = 0;
  // The parsed message serves only to prove that the packet is well formed and is freed at once;
  // the address is then read from the raw buffer. When parsing fails, `result` holds liblo's error
  // code for the report.
  lo_message m = lo_message_deserialise(buf, static_cast<std::size_t>(n), &result);
  if (!m) return {false, "OSC decode error " + std::to_string(result)};
  lo_message_free(m);
  const char* path = lo_get_path(buf, n);
  if (path && std::strcmp(path, kOscAddress) == 0)
    return {true, std::string(kOscAddress) + " received in " + std::to_string(us) + " µs"};
  return {false, "got " + debug_quoted(osc_debug(buf, static_cast<std::size_t>(n)))};
}

// Socket a sends a hello as JSON text and socket b has to receive and parse it. Only b waits for
// data, so only b gets a time-out.
ItemOutcome link_socket_item() {
  auto a_bound = bind_loopback(false);
  if (!a_bound) return {false, a_bound.error()};
  auto b_bound = bind_loopback(true);
  if (!b_bound) return {false, b_bound.error()};
  const std::shared_ptr<UdpSocket>& a = *a_bound;
  const std::shared_ptr<UdpSocket>& b = *b_bound;
  json::Object hello{{"app", "Tavrik"}, {"t", "hello"}, {"ver", std::string(app_version())}};
  if (!a->send_to_loopback(b->local_port(), json::to_text(json::Value(std::move(hello)))))
    return {false, std::strerror(errno)};
  char buf[512];
  long n = b->receive(buf, sizeof buf, nullptr);
  if (n < 0) return {false, receive_error()};
  // The received bytes have no terminating null, so the view takes its length from n.
  auto v = json::parse(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!v) return {false, v.error()};
  // Valid JSON that is not an object, such as a list, leaves t null and ends in the last return,
  // which shows what arrived.
  const json::Value* t = v->is_object() ? v->as_object().find("t") : nullptr;
  if (t && t->is_string() && t->as_string() == "hello") return {true, "127.0.0.1 UDP ok"};
  return {false, json::to_text(*v)};
}

}  // namespace tavrik::diag
