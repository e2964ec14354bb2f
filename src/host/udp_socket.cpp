/*
 * Wraps one UDP descriptor from its creation to its close, with no state of its own but that
 * number and no lock. bind_ipv4 makes and binds the socket, and the destructor closes it once the
 * last shared owner lets go. The loopback send fills in an address and goes through send_to, and
 * both receive calls end in receive_stamped. The time-out and the arrival stamps are options of
 * the descriptor, so they hold for every thread that shares the socket.
 */
#include "host/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrik {

bool UdpPeer::is_loopback() const {
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    // A mapped address keeps its four IPv4 bytes at 12 to 15, so byte 12 is the first number of
    // the quad.
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

std::uint16_t UdpPeer::port() const {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) close(fd_);
}

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind_ipv4(const char* address, std::uint16_t port) {
  using Bound = Result<std::shared_ptr<UdpSocket>>;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return Bound::failure("invalid address");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Bound::failure(std::strerror(errno));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may change errno, so the reason for the failed bind is kept across it, both for the
    // text and for a caller that reads errno.
    const int why = errno;
    close(fd);
    errno = why;
    return Bound::failure(std::strerror(why));
  }
  return std::make_shared<UdpSocket>(fd);
}

std::uint16_t UdpSocket::local_port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

bool UdpSocket::send_to(const sockaddr* to, std::uint32_t to_len, const void* data, std::size_t size) const {
  if (fd_ < 0) return false;
  ssize_t n = sendto(fd_, data, size, MSG_NOSIGNAL, to, static_cast<socklen_t>(to_len));
  return n >= 0 && static_cast<std::size_t>(n) == size;
}

bool UdpSocket::send_to_loopback(std::uint16_t port, std::string_view bytes) const {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return send_to(reinterpret_cast<const sockaddr*>(&a), sizeof a, bytes.data(), bytes.size());
}

bool UdpSocket::set_receive_timeout_ms(int ms) const {
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

long UdpSocket::receive(char* buf, std::size_t cap, UdpPeer* from) const {
  return receive_stamped(buf, cap, from, nullptr);
}

bool UdpSocket::set_arrival_stamps() const {
  const int on = 1;
  return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

long UdpSocket::receive_stamped(char* buf, std::size_t cap, UdpPeer* from, std::int64_t* arrived_real_ns) const {
  // Cleared before anything can fail, so an error leaves 0 and not an earlier datagram's stamp.
  if (arrived_real_ns) *arrived_real_ns = 0;
  if (fd_ < 0) return -1;
  // Filled here first, so `from` stays untouched when the receive fails.
  UdpPeer peer;
  iovec iov{buf, cap};
  // Room for one timespec message, aligned because its header is read in place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr mh{};
  mh.msg_name = &peer.addr;
  mh.msg_namelen = sizeof peer.addr;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd_, &mh, 0);
  if (n < 0) return -1;
  // recvmsg has replaced the buffer size with the real length of the sender's address.
  peer.len = mh.msg_namelen;
  if (from) *from = peer;
  if (arrived_real_ns) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec ts;
      // Copied out because the payload need not be aligned for a timespec.
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      *arrived_real_ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
  }
  return static_cast<long>(n);
}

}  // namespace tavrik
