/*
 * Sends link datagrams through the socket in the shared slot, looking up the port afresh for each
 * one.
 */
#include "link/link_socket.h"

#include <memory>

#include "engine/slots.h"
#include "host/env.h"
#include "host/udp_socket.h"

namespace tavrik {

std::uint16_t link_port() { return host::env_port("TAVRIK_TC_PORT", kDefaultLinkPort); }

bool send_link_datagram(std::string_view datagram) {
  // The copied pointer keeps the socket open during the send, even if the slot changes.
  const std::shared_ptr<UdpSocket> sock = link_socket_slot().copy();
  return sock && sock->send_to_loopback(link_port(), datagram);
}

void send_link_bye() { send_link_datagram(R"({"t":"bye"})"); }

}  // namespace tavrik
