#pragma once
// Keeps the MIDI libraries (ALSA, JACK and RtMidi) from printing to standard
// error: the MIDI output status tells the user what went wrong instead.
#include <iosfwd>
#include <mutex>

namespace tavrik::host {

// Held around every RtMidi call that can meet a missing MIDI system. The
// first one installs silent error and info handlers in ALSA and JACK for the
// whole process; each one also catches what RtMidi itself writes to std::cerr
// while it builds a client, before an error callback can be given to it.
class QuietMidi {
 public:
  QuietMidi();
  ~QuietMidi();
  QuietMidi(const QuietMidi&) = delete;
  QuietMidi& operator=(const QuietMidi&) = delete;

  // Whether RtMidi wrote to std::cerr so far: a client that it built with a
  // complaint (a JACK client with no server, say) reaches no MIDI system.
  bool complained() const;

 private:
  std::unique_lock<std::mutex> lock_;
  std::streambuf* old_cerr_;
};

}  // namespace tavrik::host
