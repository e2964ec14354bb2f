#include "host/midi_quiet.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <streambuf>

#include "host/threads.h"

namespace tavrik::host {

namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// Drops what is written to it and remembers that something was. Another
// thread writing to std::cerr meanwhile loses its text too; the program's
// own code writes to stderr through stdio, never through std::cerr.
class DropBuffer : public std::streambuf {
 public:
  std::atomic<bool> written{false};

 protected:
  int_type overflow(int_type c) override {
    written = true;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    written = true;
    return n;
  }
};

DropBuffer& dropped() {
  static auto* b = new DropBuffer;
  return *b;
}

std::mutex& quiet_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&quiet_alsa);
    jack_set_error_function(&quiet_jack);
    jack_set_info_function(&quiet_jack);
  });
}

// Where the JACK client library keeps its metadata database: a folder of
// its own under a fixed /dev/shm (no variable moves it), named by user id.
constexpr const char* kJackSharedMemory = "/dev/shm";

// Bytes of /dev/shm the JACK metadata database needs, free or already its
// own. A first client makes four files of 444 KiB in all there (272 KiB of
// them backed at first); twice that leaves room for the pages it fills later.
// A page tmpfs cannot back raises SIGBUS inside the library: the end of us.
constexpr std::uintmax_t kJackDatabaseRoomBytes = 1024 * 1024;

// Bytes that the files under `dir` already hold on their file system.
std::uintmax_t backed_bytes(const std::filesystem::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  return total;
}

// Whether a JACK client can keep its database without faulting. A /dev/shm
// that cannot be asked about is left to the library, which then keeps none.
bool jack_database_has_room() {
  struct statvfs fs {};
  if (::statvfs(kJackSharedMemory, &fs) != 0) return true;
  const std::uintmax_t free_bytes = static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize;
  const std::filesystem::path db = std::filesystem::path(kJackSharedMemory) / ("jack_db-" + std::to_string(::getuid()));
  return free_bytes + backed_bytes(db) >= kJackDatabaseRoomBytes;
}

// What a client's own thread hands over while its caller still waits.
struct ClientBuild {
  std::mutex build_mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  bool refused = false;
  void* client = nullptr;
};

// Builds a client with `build` on a thread of its own and waits for it up to
// kMidiClientDeadlineMs. Gives the client; null when `build` threw (`*refused`
// set) or was late. When late, `give_up` runs on the calling thread, and the
// client is freed on its own thread once built, after which `late_end` runs
// there (with whether `build` threw), never before `give_up`.
void* build_midi_client_within_deadline(std::function<void*()> build, void (*free_client)(void*), bool* refused,
                                        const std::function<void()>& give_up,
                                        std::function<void(bool refused)> late_end) {
  auto shared = std::make_shared<ClientBuild>();
  auto body = [shared, build = std::move(build), free_client, late_end = std::move(late_end)] {
    void* client = nullptr;
    bool threw = false;
    try {
      client = build();
    } catch (...) {  // RtMidiError for a system that cannot be reached; nothing leaves this thread
      threw = true;
    }
    {
      std::lock_guard lock(shared->build_mutex);
      if (!shared->abandoned) {
        shared->client = client;
        shared->refused = threw;
        shared->done = true;
        shared->done_cv.notify_all();
        return;
      }
    }
    if (client) free_client(client);
    late_end(threw);
  };
  if (start_thread("tavrik-midi", kDefaultStack, body)) body();  // no thread to spare: built here
  std::unique_lock lock(shared->build_mutex);
  if (!shared->done_cv.wait_for(lock, std::chrono::milliseconds(kMidiClientDeadlineMs), [&] { return shared->done; })) {
    shared->abandoned = true;
    give_up();
    return nullptr;
  }
  if (refused) *refused = shared->refused;
  return shared->client;
}

}  // namespace

void* MidiSystems::open_any(int api, std::function<void*()> build, void (*free_client)(void*)) {
  // Asked at each client, not remembered: room freed later brings JACK back.
  if (api == RtMidi::UNIX_JACK && !jack_database_has_room()) return nullptr;
  {
    std::lock_guard lock(systems_mutex_);
    if (refused_.contains(api) || late_.contains(api)) return nullptr;
  }
  bool threw = false;
  void* client = build_midi_client_within_deadline(
      std::move(build), free_client, &threw,
      [this, api] {
        std::lock_guard lock(systems_mutex_);
        late_.insert(api);
      },
      [this, api](bool late_threw) {
        std::lock_guard lock(systems_mutex_);
        late_.erase(api);
        if (late_threw) refused_.insert(api);
      });
  if (!client && threw) {
    std::lock_guard lock(systems_mutex_);
    refused_.insert(api);
  }
  return client;
}

QuietMidi::QuietMidi() : lock_(quiet_mutex()) {
  install_handlers();
  dropped().written = false;
  old_cerr_ = std::cerr.rdbuf(&dropped());
}

QuietMidi::~QuietMidi() { std::cerr.rdbuf(old_cerr_); }

bool QuietMidi::complained() const { return dropped().written; }

}  // namespace tavrik::host
