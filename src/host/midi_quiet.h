#pragma once
// Keeps the MIDI libraries (ALSA, JACK and RtMidi) from printing to standard
// error: the MIDI output status tells the user what went wrong instead. Their
// clients are built within a deadline, since a JACK client can hang for good.
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>

namespace tavrik::host {

// How long a MIDI client may take to be built. A JACK client can wait for
// good inside the library (a metadata database whose lock a killed client
// kept), and no library call can be cancelled; one that connects at all does
// so in well under a second, even on a busy machine.
inline constexpr int kMidiClientDeadlineMs = 2000;

// Builds a client with `build` on a thread of its own and waits for it up to
// kMidiClientDeadlineMs. Gives the client; null when `build` threw (RtMidiError
// for a system that cannot be reached; `*refused` set) or was late. When late, `give_up` runs on the calling
// thread, and the client stays its own thread's: never handed over, freed
// there once built, after which `late_end` runs there (with whether `build`
// threw), never before `give_up`. Held under a QuietMidi, which catches what
// the build writes on time.
template <class Client>
std::unique_ptr<Client> build_midi_client(std::function<Client*()> build, bool* refused,
                                          const std::function<void()>& give_up,
                                          std::function<void(bool refused)> late_end);

// build_midi_client without the client's type: `free_client` frees what
// `build` gives.
void* build_midi_client_within_deadline(std::function<void*()> build, void (*free_client)(void*), bool* refused,
                                        const std::function<void()>& give_up,
                                        std::function<void(bool refused)> late_end);

template <class Client>
std::unique_ptr<Client> build_midi_client(std::function<Client*()> build, bool* refused,
                                          const std::function<void()>& give_up,
                                          std::function<void(bool refused)> late_end) {
  void* client = build_midi_client_within_deadline([build = std::move(build)] { return static_cast<void*>(build()); },
                                                   [](void* c) { delete static_cast<Client*>(c); }, refused, give_up,
                                                   std::move(late_end));
  return std::unique_ptr<Client>(static_cast<Client*>(client));
}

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
