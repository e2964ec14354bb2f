#include "resolume/midi_in.h"

#include <rtmidi/RtMidi.h>

#include <map>
#include <mutex>
#include <set>

#include "host/midi_quiet.h"

namespace tavrik::resolume {

namespace {

constexpr const char* kClientName = "Tavrik";

// Keeps RtMidi's complaints off standard error; with `user`, remembers the text.
void quiet_error(RtMidiError::Type, const std::string& text, void* user) {
  if (user) *static_cast<std::string*>(user) = text;
}

// A MIDI system that failed to open once is not tried again; one whose client
// is late is not tried while that client's own thread still builds it.
struct RefusedApis {
  std::mutex refused_mutex;
  std::map<RtMidi::Api, bool> apis;
  std::set<RtMidi::Api> late;
};

RefusedApis& refused() {
  static auto* r = new RefusedApis;
  return *r;
}

std::unique_ptr<RtMidiIn> open_api(RtMidi::Api api) {
  RefusedApis& r = refused();
  {
    std::lock_guard lock(r.refused_mutex);
    if (r.apis.contains(api) || r.late.contains(api)) return nullptr;
  }
  host::QuietMidi quiet;
  bool threw = false;
  std::unique_ptr<RtMidiIn> client = host::build_midi_client<RtMidiIn>(
      [api] { return new RtMidiIn(api, kClientName); }, &threw,
      [&r, api] {
        std::lock_guard lock(r.refused_mutex);
        r.late.insert(api);
      },
      [&r, api](bool late_threw) {
        std::lock_guard lock(r.refused_mutex);
        r.late.erase(api);
        if (late_threw) r.apis.emplace(api, true);
      });
  if (!client) {
    if (threw) {
      std::lock_guard lock(r.refused_mutex);
      r.apis.emplace(api, true);
    }
    return nullptr;
  }
  client->setErrorCallback(&quiet_error, nullptr);
  return client;
}

std::vector<RtMidi::Api> usable_apis() {
  std::vector<RtMidi::Api> apis, out;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api api : apis)
    if (api != RtMidi::RTMIDI_DUMMY && api != RtMidi::UNSPECIFIED) out.push_back(api);
  return out;
}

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
      in->setErrorCallback(&quiet_error, nullptr);
      if (!error.empty() || !in->isPortOpen()) return nullptr;
      impl->in = std::move(in);
      return std::make_unique<MidiInput>(std::move(impl));
    }
  }
  return nullptr;
}

}  // namespace tavrik::resolume
