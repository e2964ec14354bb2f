#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/slots.h"
#include "engine/support.h"
#include "host/udp_socket.h"
#include "link/tc_link.h"
#include "peers/fake_tollix.h"

namespace tavrik::test {

using namespace std::chrono_literals;

// Polls `done` every 5 ms until it holds or `limit` passes (a limit that a
// machine whose every core is busy keeps).
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline void point_link_at(std::uint16_t port) { setenv("TAVRIK_TC_PORT", std::to_string(port).c_str(), 1); }

inline const std::string kHello = R"({"app":"Tavrik","t":"hello","ver":"1.6.1"})";

// An engine, a link socket in its slot and the link loop on a thread of the
// test, talking to a fake Tollix; the fake engine services count rebuilds and
// pushes.
class LinkFixture : public WithFakeServices {
 protected:
  void SetUp() override {
    WithFakeServices::SetUp();
    point_link_at(tollix.link_port());
    engine = make_engine(dir.path());
    socket = UdpSocket::bind_ipv4("127.0.0.1", 0).value();
    ASSERT_TRUE(socket);
    socket->set_receive_timeout_ms(100);
    link_socket_slot().set(socket);
  }
  void start_loop() {
    loop = std::thread([this] {
      LinkLoop l(engine, socket, kHello);
      l.run(stop);
    });
  }
  void TearDown() override {
    stop = true;
    if (loop.joinable()) loop.join();
    link_socket_slot().set(nullptr);
    unsetenv("TAVRIK_TC_PORT");
    WithFakeServices::TearDown();
  }

  LinkStatus link() { return engine->link.copy(); }
  Clock clock() { return engine->clock.copy(); }

  TempDir dir;
  FakeTollix tollix;
  std::shared_ptr<EngineState> engine;
  std::shared_ptr<UdpSocket> socket;
  std::atomic<bool> stop{false};
  std::thread loop;
};

}  // namespace tavrik::test
