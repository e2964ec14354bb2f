#pragma once
// MIDI input ports for learning (RtMidi, every compiled system but the dummy).
// Callbacks run on the MIDI system's own threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrik::resolume {

using MidiInCallback = std::function<void(std::span<const std::uint8_t> bytes)>;

// An open input; closing it (destroying it) stops its callbacks. Never
// destroy one from inside its own callback.
class MidiInput {
 public:
  struct Impl;
  explicit MidiInput(std::unique_ptr<Impl> impl);
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

// Input port names of every MIDI system that could be opened, in its order.
std::vector<std::string> midi_in_ports();

// Opens the input port named `name` (found afresh); null when it is gone or
// does not open.
std::unique_ptr<MidiInput> open_midi_in(const std::string& name, MidiInCallback callback);

}  // namespace tavrik::resolume
