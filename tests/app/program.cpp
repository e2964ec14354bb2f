/*
 * Runs a program as a child process, gathers its standard error, and talks to its loopback ports
 * as an HTTP and WebSocket client. After a headless start wait_ui has to come first: it finds the
 * page server's port in that output, and `post` and `host` build on the port. The waits append
 * what they read to the same `err`, so text that one of them took in is still there for the next.
 * A WebSocket likewise keeps bytes it has not parsed yet, from the handshake on. A connection or
 * write that fails throws, while silence and the peer's end come back as false, nullopt or an
 * empty answer.
 */
#include "program.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/spawn.h"

namespace tavrik::test {
namespace {

// One read of at most 64 KiB, appended to `out`. False covers a time-out, the end and an error
// alike, so a caller that must tell them apart has to look at the descriptor itself, as wait_err
// does. The time-out holds for this call only, not for a loop around it.
bool read_some(int fd, std::string& out, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);  // a closed peer is an error, not a signal
    if (n <= 0) throw std::runtime_error("write failed");
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

// The length takes one of three forms: in the second byte itself below 126, in two bytes behind
// the marker 126 below 65536, else in eight bytes behind 127, high byte first. A text of 300 bytes
// (0x012C) starts 81 FE 01 2C. The 0x80 in the second byte says that a mask follows, which the
// protocol demands of a client even when the mask is zero.
std::string text_frames(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    out += static_cast<char>(0x81);  // FIN, text
    if (t.size() < 126) {
      out += static_cast<char>(0x80 | t.size());
    } else if (t.size() < 65536) {
      out += static_cast<char>(0x80 | 126);
      out += static_cast<char>(t.size() >> 8);
      out += static_cast<char>(t.size() & 0xff);
    } else {
      out += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(t.size()) >> (8 * i)) & 0xff);
    }
    out += std::string(4, '\0');
    out += t;
  }
  return out;
}

// The colon is part of the match, so a field whose name merely begins with `field` is not taken.
// atol skips the blanks after it and stops before the unit: "VmSize:   1234 kB" gives 1234. A
// process that is gone has no file to read, which ends in -1 too.
long proc_status(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

namespace {

// The UDP ports that `pid`'s own sockets are bound to on 127.0.0.1.
std::vector<std::uint16_t> loopback_udp_ports(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string link = std::filesystem::read_symlink(fd.path(), ec).string();
    // "socket:[12345]" has 14 characters; from the 8th on, 14 - 9 = 5 of them are the inode,
    // "12345".
    if (!ec && link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
  }
  std::vector<std::uint16_t> ports;
  // This table lists the sockets of the whole network namespace, not just those of `pid`, hence
  // the inodes gathered above to pick out its own.
  std::ifstream in(proc + "/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    cols >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.rfind("0100007F:", 0) == 0 && inodes.count(inode))
      ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  return ports;
}

// Which of `ports` the one-instance lock answers on, 0 when none does within
// a few seconds.
std::uint16_t answering_lock(const std::vector<std::uint16_t>& ports) {
  // Each round asks all the ports and then waits up to 300 ms for one datagram, so ten silent
  // rounds take about 3 s. One socket serves all rounds, which lets an answer that comes late
  // count in the next one; the sender's port tells which lock spoke.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval tv{0, 300 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::uint16_t found = 0;
  for (int round = 0; round < 10 && !found && !ports.empty(); ++round) {
    for (const std::uint16_t port : ports) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      static constexpr char kShow[] = "tavrik:show";
      sendto(fd, kShow, sizeof kShow - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == "tavrik:here") found = ntohs(from.sin_port);
  }
  close(fd);
  return found;
}

}  // namespace

std::vector<std::string> without_jack_database() {
  // The last "sh" becomes $0 of the inner shell, so "$@" is just what gets appended after the
  // launcher. The exec keeps the process id, so that a signal or a wait on the child's pid meets
  // the program and not a shell around it.
  const std::vector<std::string> launcher{"unshare", "-rm", "sh", "-c",
                                          "mount -t tmpfs -o ro tmpfs /dev/shm && exec \"$@\"", "sh"};
  // Tries the launcher on `true` first: where namespaces or the mount are refused, the empty
  // launcher lets the program start directly instead of not at all.
  std::vector<std::string> probe = launcher;
  probe.push_back("true");
  const Spawned s = spawn_piped(probe, {}, true);
  if (s.pid < 0) return {};
  int status = 0;
  waitpid(s.pid, &status, 0);
  close(s.out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? launcher : std::vector<std::string>{};
}

std::vector<std::string> killed_at_call(const std::string& calls, int nth) {
  std::vector<std::string> launcher = without_jack_database();
  // Works behind an empty launcher as well as behind the shell's "$@". The trace goes to /dev/null
  // because strace would otherwise write it to the standard error that Program reads.
  const std::vector<std::string> strace{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                                        "-e", "inject=" + calls + ":signal=KILL:when=" + std::to_string(nth)};
  launcher.insert(launcher.end(), strace.begin(), strace.end());
  return launcher;
}

void Program::start(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv = launcher;
  argv.push_back(program.empty() ? std::string(TAVRIK_BIN) : program);
  argv.insert(argv.end(), args.begin(), args.end());
  const Spawned s = spawn_piped(argv, env, false);
  if (s.pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  pid = s.pid;
  err_fd = s.out;
  // A second start keeps the older output in `err`; from this mark on wait_ui searches, or it
  // would find the port of the run before.
  started_at = err.size();
}

void Program::start_headless(const std::filesystem::path& data_dir, const std::map<std::string, std::string>& env,
                             std::uint16_t lock_port) {
  ui_port = 0;
  std::map<std::string, std::string> all{{"TAVRIK_DATA_DIR", data_dir.string()},
                                         {"TAVRIK_UI_PORT", "0"},
                                         {"TAVRIK_UI_TOKEN", token},
                                         {"TAVRIK_HEADLESS", "1"},
                                         {"TAVRIK_LOCK_PORT", std::to_string(lock_port)}};
  // `env` goes in last and so wins over the defaults above, the data directory and the token
  // included.
  for (const auto& [k, v] : env) all[k] = v;
  start(all);
}

std::uint16_t Program::lock_port() const {
  return answering_lock(loopback_udp_ports(pid));
}

// A minute: with the whole suite and a busy loop on every core, a start has taken over 10 s.
bool Program::wait_ui() {
  const std::string head = "[Tavrik] ui http://127.0.0.1:";
  // The tail ends in the newline, so a line that has arrived only in part does not match and no
  // port is cut short: "4012" of "40123" is never taken.
  const std::string tail = "/#t=" + token + "\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::size_t line = err.find(head, started_at);
    const std::size_t digits = line == std::string::npos ? line : line + head.size();
    const std::size_t after = line == std::string::npos ? line : err.find(tail, digits);
    // A port has one to five digits; a longer stretch means that the tail found belongs to some
    // other line.
    if (after != std::string::npos && after > digits && after - digits <= 5) {
      ui_port = static_cast<std::uint16_t>(std::stoul(err.substr(digits, after - digits)));
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(err_fd, err, static_cast<int>(left.count()))) return false;
  }
}

HttpResponse Program::post(const std::string& cmd, const std::string& body) {
  return http(ui_port, "POST", "/invoke/" + cmd + "?t=" + token, {host()}, body);
}

// Searches all of `err`, so text that was read before the call, even from an earlier start, counts
// at once.
bool Program::wait_err(const std::string& text, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (err.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!read_some(err_fd, err, static_cast<int>(left.count()))) {
      if (std::chrono::steady_clock::now() >= end) return false;
      // A failed read need not be the end, as a signal can interrupt the poll. Only a hang-up,
      // with every writer of the pipe gone, ends the wait early.
      pollfd q{err_fd, POLLIN, 0};
      if (poll(&q, 1, 0) > 0 && (q.revents & POLLHUP)) return err.find(text) != std::string::npos;
    }
  }
  return true;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      // The process is reaped and its id may be given to another, so kill_now must not use it any
      // more.
      pid = -1;
      // Takes what the program wrote just before its end, so that `err` holds its last words. The
      // zero time-out keeps this from blocking if a child of the program still has the pipe open.
      while (read_some(err_fd, err, 0)) {
      }
      // A death by signal follows the shell's convention: SIGKILL, 9, gives 137.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void Program::kill_now() {
  // The check matters: kill with -1 would signal every process the user may signal.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

Program::~Program() {
  kill_now();
  if (err_fd >= 0) close(err_fd);
}

int connect_tcp(std::uint16_t port, int receive_buffer) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Must come before connect, since the window scale is settled in the TCP handshake.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may change errno, so it is saved first.
    const int e = errno;
    close(fd);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(e));
  }
  return fd;
}

HttpResponse http(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers, const std::string& body) {
  int fd = connect_tcp(port);
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  write_all(fd, req);
  // The request asks for "Connection: close", so the answer is whatever arrives until the server's
  // end; no Content-Length is looked at. A silence of 60 s ends it the same way, with what came so
  // far.
  std::string raw;
  // A command may answer after a long silence on a machine whose every core is busy.
  while (read_some(fd, raw, 60000)) {
  }
  close(fd);
  HttpResponse r;
  auto end = raw.find("\r\n\r\n");
  // Without a complete head the status stays 0, which no real answer has.
  if (end == std::string::npos) return r;
  r.head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  // In "HTTP/1.1 200 OK" the three digits start at index 9.
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

int WebSocket::open(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers,
                    int receive_buffer) {
  fd_ = connect_tcp(port, receive_buffer);
  std::string req = "GET " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req +=
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  write_all(fd_, req);
  while (buf_.find("\r\n\r\n") == std::string::npos)
    if (!read_some(fd_, buf_, 10000)) return 0;
  auto end = buf_.find("\r\n\r\n");
  int status = std::stoi(buf_.substr(9, 3));
  head_ = buf_.substr(0, end);
  // The server's first frames may come in the same read as the head; they stay in the buffer for
  // `read`.
  buf_.erase(0, end + 4);
  return status;
}

void WebSocket::send_text(const std::string& text) { send_frame(0x81, text); }

void WebSocket::send_frame(unsigned char head, const std::string& text) {
  std::string f;
  f += static_cast<char>(head);
  std::size_t n = text.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  // The fixed seed makes a thread's masks the same on every run, and a generator per thread needs
  // no lock.
  thread_local std::mt19937 rng(42);
  char mask[4];
  for (char& m : mask) m = static_cast<char>(rng());
  f.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(text[i] ^ mask[i % 4]);
  write_all(fd_, f);
}

void WebSocket::send_raw(const std::string& bytes) { write_all(fd_, bytes); }

// The deadline is looked at only when the socket takes no more. The count is what the kernel
// accepted, which the server need not have read.
std::size_t WebSocket::offer(const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLOUT, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
  }
  return off;
}

// Parses from the buffer first, as one read can bring several frames or part of one. After a
// time-out the partial frame stays there and the next call goes on with it. Control frames and
// fragments are returned as they come, neither answered nor joined.
std::optional<WebSocket::Frame> WebSocket::read(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (buf_.size() >= 2) {
      auto b1 = static_cast<unsigned char>(buf_[1]);
      std::size_t len = b1 & 0x7f, off = 2;
      bool have = true;
      if (len == 126) {
        have = buf_.size() >= 4;
        if (have) len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]), off = 4;
      } else if (len == 127) {
        have = buf_.size() >= 10;
        if (have) {
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buf_[2 + i]);
          off = 10;
        }
      }
      // With 81 7E 01 2C the length is 300 and the payload starts at 4, so the frame is taken once
      // 304 bytes are there. No mask is skipped, since a server sends its frames unmasked.
      if (have && buf_.size() >= off + len) {
        const auto b0 = static_cast<unsigned char>(buf_[0]);
        Frame f{b0 & 0x0f, buf_.substr(off, len), (b0 & 0x40) != 0};
        buf_.erase(0, off + len);
        return f;
      }
    }
    // The pause counts against `limit`, because the time left is worked out after it.
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(fd_, buf_, static_cast<int>(left.count()))) return std::nullopt;
  }
}

// What arrives here is dropped without passing through the buffer, so a later `read` could start
// in the middle of a frame. An error such as a reset counts as the end too.
bool WebSocket::ended(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    if (::read(fd_, buf, sizeof buf) <= 0) return true;
  }
}

// Drops the connection without a close frame, as a page that vanishes would.
WebSocket::~WebSocket() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tavrik::test
