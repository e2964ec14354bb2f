#pragma once
// Keeps the MIDI libraries (ALSA, JACK and RtMidi) from printing to standard
// error: the MIDI output status tells the user what went wrong instead. Their
// clients are built within a deadline, since a JACK client can hang for good.
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>

namespace tavrik::host {

// How long a MIDI client may take to be built. A JACK client can wait for
// good inside the library (a metadata database whose lock a killed client
// kept), and no library call can be cancelled; one that connects at all does
// so in well under a second, even on a busy machine.
inline constexpr int kMidiClientDeadlineMs = 2000;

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

// The MIDI systems (by RtMidi's number of each) that one kind of client is
// not built on: one that refused it once (no sequencer device, for one, or no
// JACK server), and one whose client is late, while that client's own thread
// still builds it, which for a JACK client stuck in its library is the rest of
// the run. JACK is also left out while /dev/shm lacks room for its library's
// database, which it would fault on. Never destroyed: a late client's thread reports back to it.
class MidiSystems {
 public:
  // A client of system `api` from `build`, built and connected on a thread of
  // its own and waited for up to kMidiClientDeadlineMs: RtMidi connects a JACK
  // client at its first port count, not as it is built, and that connect is
  // what can wait. Null when the system refused it (`build` threw:
  // RtMidiError), is late, now or before, is JACK with /dev/shm short of room, or the client complained as it
  // connected (a JACK client with no server): such a client reaches no
  // system, and each later call of it would connect again, outside any
  // deadline. A late client stays its own thread's: never handed over, freed
  // there once built. `quiet`, held by the caller, catches what the build
  // writes on time.
  template <class Client>
  std::unique_ptr<Client> open(const QuietMidi& quiet, int api, std::function<Client*()> build) {
    void* client = open_any(
        api,
        [build = std::move(build)] {
          std::unique_ptr<Client> c(build());
          c->getPortCount();
          return static_cast<void*>(c.release());
        },
        [](void* c) { delete static_cast<Client*>(c); });
    std::unique_ptr<Client> owned(static_cast<Client*>(client));
    if (owned && quiet.complained()) owned.reset();
    return owned;
  }

 private:
  // open without the client's type: `free_client` frees what `build` gives.
  void* open_any(int api, std::function<void*()> build, void (*free_client)(void*));

  std::mutex systems_mutex_;
  std::set<int> refused_;
  std::set<int> late_;
};

}  // namespace tavrik::host
