#pragma once
// The one MIDI output port named in the settings.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"

namespace tavrik {

class EngineState;

// An output's close under way on a thread of its own. A late close goes on
// alone, and its thread frees the client once the library returns, or never.
class PortClose {
 public:
  // Returns once the port is closed or the close's deadline, counted from
  // its start, has passed.
  void wait();

 private:
  friend class MidiOutput;
  struct State;
  std::shared_ptr<State> state_;
  std::chrono::steady_clock::time_point deadline_{};
};

// An open output connection.
class MidiOutput {
 public:
  struct Impl;
  explicit MidiOutput(std::unique_ptr<Impl> impl);
  ~MidiOutput();
  MidiOutput(const MidiOutput&) = delete;
  MidiOutput& operator=(const MidiOutput&) = delete;

  // Sends one short message; failures are dropped.
  void send(const std::array<std::uint8_t, 3>& bytes);
  // Starts turning every note off and closing the port, on a thread of its
  // own: a JACK server that is stopped (a hung driver, a suspended device)
  // holds each of these calls for as long as it is stopped. The output then
  // sends nothing.
  PortClose start_close();

 private:
  std::unique_ptr<Impl> impl_;
};

// The three bytes of a note-on (velocity at least 1) or note-off.
std::array<std::uint8_t, 3> note_message(std::uint8_t channel, std::uint8_t note, bool on, std::uint8_t velocity);

namespace fire {

// Opens the port that the settings name, replacing any open one, and stores
// the MIDI output status ("on", "name", "error", "ports") in the engine.
void open_midi_out(EngineState& engine, const Settings& settings);
// Closes the open port, if any, waiting for it up to the close's deadline.
void close_midi_out();
// Output port names of every MIDI system that could be opened, in its order.
std::vector<std::string> midi_out_ports();

}  // namespace fire

}  // namespace tavrik
