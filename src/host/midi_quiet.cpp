#include "host/midi_quiet.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <iostream>
#include <streambuf>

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

}  // namespace

QuietMidi::QuietMidi() : lock_(quiet_mutex()) {
  install_handlers();
  dropped().written = false;
  old_cerr_ = std::cerr.rdbuf(&dropped());
}

QuietMidi::~QuietMidi() { std::cerr.rdbuf(old_cerr_); }

bool QuietMidi::complained() const { return dropped().written; }

}  // namespace tavrik::host
