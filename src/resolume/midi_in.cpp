/*
 * Lists and opens MIDI input ports through RtMidi, trying each usable API in turn. Listing and
 * opening create their own clients, so a port is carried between the two by name, and its number
 * is looked up again at opening. An opened client moves into an Impl, whose heap address is what
 * RtMidi hands back with each message. The MidiInput that owns the Impl detaches it on
 * destruction.
 */
#include "resolume/midi_in.h"

#include <rtmidi/RtMidi.h>

#include "host/midi_quiet.h"

namespace tavrik::resolume {

namespace {

constexpr const char* kClientName = "Tavrik";

// Keeps RtMidi's complaints off standard error; with `user`, remembers the text.
void quiet_error(RtMidiError::Type, const std::string& text, void* user) {
  if (user) *static_cast<std::string*>(user) = text;
}

host::MidiSystems& systems() {
  static auto* s = new host::MidiSystems;
  return *s;
}

std::unique_ptr<RtMidiIn> open_api(RtMidi::Api api) {
  host::QuietMidi quiet;
  std::unique_ptr<RtMidiIn> client = systems().open<RtMidiIn>(quiet, api, [api] { return new RtMidiIn(api, kClientName); });
  if (client) client->setErrorCallback(&quiet_error, nullptr);
  return client;
}

std::vector<RtMidi::Api> usable_apis() {
  std::vector<RtMidi::Api> apis, out;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api api : apis)
    if (api != RtMidi::RTMIDI_DUMMY && api != RtMidi::UNSPECIFIED) out.push_back(api);
  return out;
}

// The position in the result is the port number that openPort takes, so no port may be skipped or
// reordered here. If RtMidi throws midway, the names gathered so far are returned.
std::vector<std::string> names_of(RtMidiIn& in) {
  std::vector<std::string> names;
  try {
    const unsigned n = in.getPortCount();
    for (unsigned i = 0; i < n; ++i) names.push_back(in.getPortName(i));
  } catch (const RtMidiError&) {
  }
  return names;
}

}  // namespace

struct MidiInput::Impl {
  std::unique_ptr<RtMidiIn> in;
  MidiInCallback callback;
  static void on_message(double, std::vector<unsigned char>* msg, void* user) {
    if (msg && user) static_cast<Impl*>(user)->callback(std::span<const std::uint8_t>(msg->data(), msg->size()));
  }
};

MidiInput::MidiInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MidiInput::~MidiInput() {
  try {
    // Must happen before impl_ is freed: RtMidi holds a raw pointer to the Impl until the callback
    // is cancelled.
    impl_->in->cancelCallback();
    impl_->in->closePort();
  } catch (const RtMidiError&) {
  }
}

std::vector<std::string> midi_in_ports() {
  std::vector<std::string> out;
  for (RtMidi::Api api : usable_apis())
    if (std::unique_ptr<RtMidiIn> in = open_api(api))
      for (std::string& n : names_of(*in)) out.push_back(std::move(n));
  return out;
}

std::unique_ptr<MidiInput> open_midi_in(const std::string& name, MidiInCallback callback) {
  for (RtMidi::Api api : usable_apis()) {
    std::unique_ptr<RtMidiIn> in = open_api(api);
    if (!in) continue;
    const std::vector<std::string> names = names_of(*in);
    for (unsigned i = 0; i < names.size(); ++i) {
      if (names[i] != name) continue;
      auto impl = std::make_unique<MidiInput::Impl>();
      // Moving inside the loop is fine because every path from here on returns, so no later match
      // sees the emptied callback.
      impl->callback = std::move(callback);
      std::string error;
      try {
        // With an error callback RtMidi reports a failed open there instead of throwing.
        in->setErrorCallback(&quiet_error, &error);
        in->ignoreTypes(true, true, true);  // no SysEx, timing or active sensing
        in->setCallback(&MidiInput::Impl::on_message, impl.get());
        in->openPort(i, "learn");
      } catch (const RtMidiError&) {
        return nullptr;
      }
      // The client outlives this call but the error string does not, so its address is taken back
      // here.
      in->setErrorCallback(&quiet_error, nullptr);
      if (!error.empty() || !in->isPortOpen()) return nullptr;
      impl->in = std::move(in);
      return std::make_unique<MidiInput>(std::move(impl));
    }
  }
  return nullptr;
}

}  // namespace tavrik::resolume
