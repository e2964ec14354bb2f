#include "host/midi_quiet.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <iostream>
#include <streambuf>

namespace tavrik::host {

namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// Keeps every character written to it, instead of printing it.
class KeepBuffer : public std::streambuf {
 public:
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
};

// Used only under the mutex below.
KeepBuffer& kept() {
  static auto* b = new KeepBuffer;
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
  kept().text.clear();
  old_cerr_ = std::cerr.rdbuf(&kept());
}

QuietMidi::~QuietMidi() { std::cerr.rdbuf(old_cerr_); }

const std::string& QuietMidi::said() const { return kept().text; }

}  // namespace tavrik::host
