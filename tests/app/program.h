#pragma once
// Starts the built program headless on loopback, and speaks HTTP, server-sent
// events and WebSocket to it over raw sockets.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ports.h"

namespace tavrik::test {

struct HttpResponse {
  int status = 0;
  std::string head;
  std::string body;
};

// `receive_buffer` bytes, when not 0, bound the socket's receive buffer from the start.
int connect_tcp(std::uint16_t port, int receive_buffer = 0);
// One request on its own connection; `headers` are sent as given (add Host yourself).
HttpResponse http(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers, const std::string& body = "");

// Masked text frames of `texts`, one after another, to be sent in one write.
// A zero mask leaves each payload as it is.
std::string text_frames(const std::vector<std::string>& texts);
// A number field of /proc/PID/status (Threads, VmHWM in kB, ...), or -1.
long proc_status(pid_t pid, const std::string& field);
// A launcher that gives the program a /dev/shm of its own that takes no
// writes, or none where the system allows no mount namespace. The JACK client
// library then keeps no metadata database: one that a program killed inside
// it leaves locked holds up every later JACK client on the machine.
std::vector<std::string> without_jack_database();
// A launcher that kills the program with SIGKILL at its `nth` call of the
// system calls `calls` ("rename,renameat"), without a JACK database to leave locked.
std::vector<std::string> killed_at_call(const std::string& calls, int nth);

struct Program {
  pid_t pid = -1;
  int err_fd = -1;  // the program's standard error
  std::string err;  // what has been read of it
  std::size_t started_at = 0;  // where the latest start's output begins in `err`
  std::uint16_t ui_port = 0;  // the page server's, read by wait_ui
  std::string token = "test-token-0123456789";
  // Runs before the program's own arguments, e.g. {"sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\""}.
  std::vector<std::string> launcher;
  // The program to start; this build's own when empty.
  std::string program;

  // Starts the program with `env` added to the test's own environment.
  void start(const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {});
  // Starts it headless on loopback with its data in `data_dir` and `env` added;
  // the program picks the page server's port, and the lock's unless `lock_port`
  // is given (0: a lock of its own, which no other start meets).
  void start_headless(const std::filesystem::path& data_dir, const std::map<std::string, std::string>& env = {},
                      std::uint16_t lock_port = 0);
  // Waits for the line that says the page server listens, and reads its port.
  bool wait_ui();
  // The UDP port on which its one-instance lock answers (it picks its own
  // when started with lock port 0), 0 when none does. Started without a launcher.
  std::uint16_t lock_port() const;
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(ui_port); }
  // POST /invoke/<cmd> with the token and the Host header.
  HttpResponse post(const std::string& cmd, const std::string& body);
  // Reads standard error until `text` shows up; false on time-out or end.
  bool wait_err(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the exit; the exit code, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void kill_now();
  ~Program();
};

class WebSocket {
 public:
  // Handshake; returns the HTTP status (101 when upgraded). `receive_buffer`
  // as for connect_tcp: a page whose side holds little of what it does not read.
  int open(std::uint16_t port, const std::string& target, const std::vector<std::string>& headers,
           int receive_buffer = 0);
  void send_text(const std::string& text);
  // One masked frame whose first byte is `head` (FIN, opcode).
  void send_frame(unsigned char head, const std::string& payload);
  // Bytes as they are, e.g. a frame that is not sent whole.
  void send_raw(const std::string& bytes);
  // Sends what of `bytes` the connection takes until `deadline`, the server's
  // end of it or an error; returns how many bytes went.
  std::size_t offer(const std::string& bytes, std::chrono::steady_clock::time_point deadline);
  struct Frame {
    int opcode = 0;
    std::string payload;
    bool compressed = false;  // the first reserved bit, which permessage-deflate sets
  };
  // The head of the handshake's answer.
  const std::string& answer_head() const { return head_; }
  std::optional<Frame> read(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether the server ends the connection within `limit`; what it still sends is skipped.
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // From now on `read` waits `pause` before each read of at most 64 KiB: a
  // page that reads slowly but steadily.
  void pace(std::chrono::milliseconds pause) { pause_ = pause; }
  ~WebSocket();

 private:
  int fd_ = -1;
  std::chrono::milliseconds pause_{0};
  std::string buf_;
  std::string head_;
};

}  // namespace tavrik::test
