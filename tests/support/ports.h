/*
 * Finds an unused port by letting the kernel choose one for a short-lived socket, which is closed
 * before the number is returned.
 */
#pragma once
// Free loopback ports: bound on 127.0.0.1 and released again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tavrik::test {

inline std::uint16_t free_port(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks the port and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline std::uint16_t free_tcp_port() { return free_port(SOCK_STREAM); }
inline std::uint16_t free_udp_port() { return free_port(SOCK_DGRAM); }

}  // namespace tavrik::test
