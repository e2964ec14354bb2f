/*
 * Sends OSC messages as datagrams over one shared UDP socket and plays the timed end of a press.
 * Each OSC message here passes through send_osc, which resolves the destination, encodes and
 * sends. The two release functions block for the whole hold, so they need a thread of their own.
 */
#include "fire/output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "engine/slots.h"
#include "fire/fire_side.h"
#include "fire/osc_out.h"
#include "host/udp_socket.h"

namespace tavrik {

namespace {

// Binds to any free port on first use. A failed bind leaves an invalid socket in the slot, so
// later sends fail at once instead of binding again. The returned pointer keeps the socket alive
// outside the slot.
std::shared_ptr<UdpSocket> osc_socket() {
  return osc_socket_slot().with([](std::shared_ptr<UdpSocket>& s) {
    if (!s) {
      auto bound = UdpSocket::bind_ipv4("0.0.0.0", 0);
      s = bound ? std::move(*bound) : std::make_shared<UdpSocket>(-1);
    }
    return s;
  });
}

void send_release(const std::vector<OscMessage>& release, const std::string& key) {
  for (const OscMessage& m : release) send_osc(m);
  if (!key.empty()) send_midi_note(key, false, 0);
}

}  // namespace

bool FireOutputs::osc(const OscMessage& msg) { return send_osc(msg); }
void FireOutputs::midi(std::string_view key, bool on, std::uint8_t velocity) { send_midi_note(key, on, velocity); }
void FireOutputs::side(FireSideItem item) { send_fire_side_item(std::move(item)); }

FireOutputs& live_outputs() {
  static auto* out = new FireOutputs;
  return *out;
}

bool send_osc(const OscMessage& msg) {
  std::shared_ptr<UdpSocket> sock = osc_socket();
  if (!sock->valid()) return false;
  std::optional<SocketAddr> to = resolve_target_addr(msg.host, msg.port);
  if (!to) return false;
  std::string bytes = encode_osc(msg.address, msg.args);
  return sock->send_to(to->get(), to->len, bytes.data(), bytes.size());
}

// From 0.2 to 0.8 at `f` 0.5 gives 0.5.
float ramp_value(float from, float to, double f) {
  return std::clamp(from + static_cast<float>(f) * (to - from), 0.0f, 1.0f);
}

// The float replaces all arguments of `msg`. A null one is encoded as 0 by encode_osc.
OscMessage ramp_step(const OscMessage& msg, float v) {
  return OscMessage{msg.host, msg.address, {OscArg{"float", std::isfinite(v) ? json::Value(v) : json::Value()}},
                    msg.port};
}

void osc_delayed_send_thread(std::vector<OscMessage> release, std::string key, std::uint32_t hold_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  send_release(release, key);
}

void osc_float_ramp_thread(std::vector<OscMessage> release, std::string key,
                           std::optional<std::vector<OscMessage>> ramp, float from, float to, std::uint32_t hold_ms) {
  using clock = std::chrono::steady_clock;
  if (!ramp) {
    osc_delayed_send_thread(std::move(release), std::move(key), hold_ms);
    return;
  }
  const clock::time_point start = clock::now();
  const double hold_s = hold_ms / 1000.0;
  for (;;) {
    double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (elapsed >= hold_s) break;
    std::this_thread::sleep_for(std::chrono::duration<double>(kRampStepS));
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
    // The time is read again after the sleep, so a late wake-up moves the value on rather than
    // stretching the ramp. With a 50 ms hold the steps come at about 33 ms (fraction 0.67) and 67
    // ms, where the limit of 1 makes the last step land on `to`; the release follows that step.
    const float v = ramp_value(from, to, std::min(1.0, elapsed / std::max(hold_s, 0.001)));
    for (const OscMessage& r : *ramp) send_osc(ramp_step(r, v));
  }
  send_release(release, key);
}

}  // namespace tavrik
