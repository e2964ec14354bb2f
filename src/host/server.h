#pragma once
// The page server: HTTP and WebSocket on 127.0.0.1, on the GLib loop.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/assets.h"
#include "host/call.h"
#include "text/result.h"

namespace tavrik::host::server {

struct Config {
  std::uint16_t port = 0;  // 0: chosen by the system
  std::string token;
  const AssetTable* assets = nullptr;
  std::function<void(Call)> dispatch;  // runs on the loop thread
  // How each command's HTTP calls wait their turn; nullptr: all as Other.
  // The calls of one client (its address) and kind are bounded, so that
  // those of other clients and the edits never wait behind them.
  CallTurn (*turn_of)(std::string_view cmd) = nullptr;
  // A further origin whose page may open the WebSocket: the window's own
  // page origin, which stays the same from one start to the next.
  std::string window_origin;
  // Told, on the loop thread, when a page connection opens (after the events
  // it is owed) and when it has closed; the number is that of its calls.
  void (*page_opened)(std::uint64_t page) = nullptr;
  void (*page_closed)(std::uint64_t page) = nullptr;
};

// Loop thread only. Gives the port listened on, or the error text.
Result<std::uint16_t> start(Config cfg);

// Sends an event to every page. Loop thread only; never waits for a page.
void broadcast(std::string_view event, const std::string& payload_json);

// Whether page connection `page` is open. Loop thread only.
bool page_open(std::uint64_t page);

// Equal texts, in time that depends on the lengths only.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace tavrik::host::server
