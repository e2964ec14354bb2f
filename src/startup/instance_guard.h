#pragma once
// The single-instance guard on a UDP port of 127.0.0.1.
#include <cstdint>

namespace tavrik::host {
class App;
}

namespace tavrik::startup {

inline constexpr std::uint16_t kDefaultLockPort = 47409;

// TAVRIK_LOCK_PORT, else 47409.
std::uint16_t lock_port();

enum class Guard { First, OtherAnswered, Unguarded };

// Binds the lock port (and starts "tavrik-show"), or probes the instance that
// holds it.
Guard single_instance_guard(std::uint16_t port);

// The application handle the listener uses to show the window; set once by setup.
void publish_app_handle(host::App* app);

}  // namespace tavrik::startup
