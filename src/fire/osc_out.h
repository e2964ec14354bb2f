#pragma once
// OSC encoding and destination resolution. Names are looked up on
// background "tavrik-dns" threads; until a name resolves, messages to it are
// dropped, so a sender never waits for the resolver.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/osc_arg.h"

namespace tavrik {

struct SocketAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The OSC 1.0 bytes of one message with the arguments converted by their type
// text ("float", "int", "bool"; any other type is a string).
std::string encode_osc(std::string_view address, const std::vector<OscArg>& args);

// Where messages for (host, port) go: literals and the local host at once, a
// name from the resolved-address cache. An unknown name, or one that failed
// more than 5 s ago, starts a background lookup and gives nothing for now.
std::optional<SocketAddr> resolve_target_addr(std::string_view host, std::uint16_t port);

// Starts a "tavrik-dns" lookup of (host, port) unless one is running.
void spawn_dns_resolve(const std::string& host, std::uint16_t port);

}  // namespace tavrik
