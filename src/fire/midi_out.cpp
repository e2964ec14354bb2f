#include "fire/midi_out.h"

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/engine_state.h"
#include "engine/midi_keys.h"
#include "engine/slots.h"
#include "engine/target_messages.h"
#include "fire/output.h"
#include "host/midi_quiet.h"
#include "host/threads.h"

namespace tavrik {

namespace {

constexpr const char* kClientName = "Tavrik";
// Shown in the MIDI status in place of the libraries' own complaints.
constexpr const char* kNoMidiSystem = "no MIDI system: neither the ALSA sequencer nor a JACK server can be reached";

// Keeps RtMidi's warnings off standard error and remembers the last text.
void quiet_error(RtMidiError::Type, const std::string& text, void* user) {
  if (user) *static_cast<std::string*>(user) = text;
}

// One output object per compiled MIDI system that can be opened, in RtMidi's
// order; the dummy system is left out.
struct Backend {
  std::unique_ptr<RtMidiOut> out;
  std::string last_error;
};

host::MidiSystems& systems() {
  static auto* s = new host::MidiSystems;
  return *s;
}

// Builds one output object per system not refused nor late that connects;
// with `reachable`, tells whether there is any.
std::vector<std::unique_ptr<Backend>> open_backends(bool* reachable) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  std::vector<std::unique_ptr<Backend>> result;
  if (reachable) *reachable = false;
  for (RtMidi::Api api : apis) {
    if (api == RtMidi::RTMIDI_DUMMY || api == RtMidi::UNSPECIFIED) continue;
    host::QuietMidi quiet;
    std::unique_ptr<RtMidiOut> client =
        systems().open<RtMidiOut>(quiet, api, [api] { return new RtMidiOut(api, kClientName); });
    if (!client) continue;
    auto b = std::make_unique<Backend>();
    b->out = std::move(client);
    b->out->setErrorCallback(&quiet_error, &b->last_error);
    if (reachable) *reachable = true;
    result.push_back(std::move(b));
  }
  return result;
}

// How long a caller waits for an output to close. A live JACK server takes
// one process cycle to pass the all-notes-off on and two requests to drop the
// port and the client, well under this on a busy machine; a stopped one holds
// each of them for as long as it is stopped.
constexpr auto kMidiCloseDeadline = std::chrono::milliseconds(500);

// Turns every note off and closes the port.
void reset_and_close_port(RtMidiOut& out) noexcept {
  try {
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
      std::array<std::uint8_t, 3> all_off{static_cast<std::uint8_t>(0xB0 | ch), 123, 0};
      out.sendMessage(all_off.data(), all_off.size());
    }
    out.closePort();
  } catch (const RtMidiError&) {
  }
}

std::vector<std::string> port_names(RtMidiOut& out) {
  std::vector<std::string> names;
  unsigned n = 0;
  try {
    n = out.getPortCount();
  } catch (const RtMidiError&) {
    return names;
  }
  for (unsigned i = 0; i < n; ++i) {
    try {
      std::string name = out.getPortName(i);
      if (!name.empty()) names.push_back(std::move(name));
    } catch (const RtMidiError&) {
    }
  }
  return names;
}

}  // namespace

struct MidiOutput::Impl {
  std::unique_ptr<Backend> backend;
};

struct PortClose::State {
  std::mutex closed_mutex;
  std::condition_variable closed_cv;
  std::unique_ptr<Backend> backend;
  bool closed = false;
};

void PortClose::wait() {
  if (!state_) return;
  std::unique_lock lock(state_->closed_mutex);
  state_->closed_cv.wait_until(lock, deadline_, [&] { return state_->closed; });
}

MidiOutput::MidiOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiOutput::~MidiOutput() { start_close().wait(); }

void MidiOutput::send(const std::array<std::uint8_t, 3>& bytes) {
  if (!impl_ || !impl_->backend) return;
  try {
    impl_->backend->out->sendMessage(bytes.data(), bytes.size());
  } catch (const RtMidiError&) {
  }
}

PortClose MidiOutput::start_close() {
  PortClose close;
  close.deadline_ = std::chrono::steady_clock::now() + kMidiCloseDeadline;
  if (!impl_ || !impl_->backend) return close;
  auto state = std::make_shared<PortClose::State>();
  state->backend = std::move(impl_->backend);
  close.state_ = state;
  // Only this body frees the client, on whichever thread runs it.
  auto body = [state] {
    std::unique_ptr<Backend> closing;
    {
      std::lock_guard lock(state->closed_mutex);
      closing = std::move(state->backend);
    }
    if (closing) reset_and_close_port(*closing->out);
    closing.reset();
    std::lock_guard lock(state->closed_mutex);
    state->closed = true;
    state->closed_cv.notify_all();
  };
  if (host::start_thread("tavrik-midi-end", host::kDefaultStack, body)) body();  // no thread to spare: closed here
  return close;
}

std::array<std::uint8_t, 3> note_message(std::uint8_t channel, std::uint8_t note, bool on, std::uint8_t velocity) {
  std::uint8_t status = static_cast<std::uint8_t>((on ? 0x90 : 0x80) + (channel - 1));
  return {status, note, on ? (velocity == 0 ? std::uint8_t{1} : velocity) : std::uint8_t{0}};
}

void send_midi_note(std::string_view key, bool on, std::uint8_t velocity) {
  std::optional<MidiKey> k = parse_midi_key(key);
  if (!k) return;
  std::array<std::uint8_t, 3> msg = note_message(k->channel, k->note, on, velocity);
  midi_out_slot().with([&](std::shared_ptr<MidiOutput>& out) {
    if (out) out->send(msg);
  });
}

namespace fire {

std::vector<std::string> midi_out_ports() {
  std::vector<std::string> names;
  for (auto& b : open_backends(nullptr)) {
    std::vector<std::string> more = port_names(*b->out);
    names.insert(names.end(), more.begin(), more.end());
  }
  return names;
}

namespace {

// Puts `next` in the slot and starts closing the output it held, outside the
// slot: the firing thread sends under it.
PortClose put_midi_out(std::shared_ptr<MidiOutput> next) {
  std::shared_ptr<MidiOutput> old;
  midi_out_slot().with([&](std::shared_ptr<MidiOutput>& out) {
    old = std::move(out);
    out = std::move(next);
  });
  return old ? old->start_close() : PortClose{};
}

}  // namespace

void close_midi_out() { put_midi_out(nullptr).wait(); }

void open_midi_out(EngineState& engine, const Settings& settings) {
  json::Object status;
  std::vector<std::string> ports;
  // The old port closes while the new one opens, so that a stopped server
  // holds the change for one deadline, not two. A note sent to the old port
  // meanwhile would be turned off by its close all the same.
  PortClose old = put_midi_out(nullptr);
  if (!settings.midiOut) {
    ports = midi_out_ports();
    status.set("on", false);
    status.set("name", "");
    status.set("error", "");
  } else {
    std::string name;
    std::string error;
    std::shared_ptr<MidiOutput> opened;
    bool reachable = false;
    std::vector<std::unique_ptr<Backend>> backends = open_backends(&reachable);
    for (auto& b : backends) {
      std::vector<std::string> more = port_names(*b->out);
      ports.insert(ports.end(), more.begin(), more.end());
    }
    if (trim_unicode(settings.midiPort).empty()) {
      error = "virtual";
    } else {
      bool found = false;
      for (auto& b : backends) {
        if (found) break;
        unsigned n = 0;
        try {
          n = b->out->getPortCount();
        } catch (const RtMidiError&) {
          continue;
        }
        for (unsigned i = 0; i < n && !found; ++i) {
          std::string pn;
          try {
            pn = b->out->getPortName(i);
          } catch (const RtMidiError&) {
            continue;
          }
          if (pn != settings.midiPort) continue;
          found = true;
          b->last_error.clear();
          try {
            b->out->openPort(i, kClientName);
          } catch (const RtMidiError& e) {
            b->last_error = e.getMessage();
          }
          if (b->out->isPortOpen()) {
            auto impl = std::make_unique<MidiOutput::Impl>();
            impl->backend = std::move(b);
            opened = std::make_shared<MidiOutput>(std::move(impl));
            name = settings.midiPort;
          } else {
            error = b->last_error.empty() ? "invalid port" : b->last_error;
          }
        }
      }
      if (!found) {
        error = reachable ? "no MIDI port \"" + settings.midiPort + "\"" : kNoMidiSystem;
      }
    }
    put_midi_out(std::move(opened)).wait();  // empty but for a close that ran meanwhile
    status.set("on", true);
    status.set("name", name);
    status.set("error", error);
  }
  json::Array list;
  for (std::string& p : ports) list.emplace_back(std::move(p));
  status.set("ports", json::Value(std::move(list)));
  engine.midi_status.set(json::Value(std::move(status)));
  old.wait();
}

}  // namespace fire

}  // namespace tavrik
