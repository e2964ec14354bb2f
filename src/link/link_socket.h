#pragma once
// The link socket's sending side: the Tollix link port and one datagram to it.
#include <cstdint>
#include <string_view>

namespace tavrik {

inline constexpr std::uint16_t kDefaultLinkPort = 47404;

// TAVRIK_TC_PORT when it is a valid port number, else 47404; read on every call.
std::uint16_t link_port();

// Sends `datagram` from the link socket to 127.0.0.1 at link_port(); false
// without a link socket or on a send error.
bool send_link_datagram(std::string_view datagram);

// {"t":"bye"} to Tollix, when there is a link socket.
void send_link_bye();

}  // namespace tavrik
