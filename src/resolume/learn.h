#pragma once
// MIDI learning: while armed, every MIDI input port (and the UDP test input of
// TAVRIK_TEST_MIDI_UDP) is listened to; the first usable control is matched
// against Resolume's active MIDI preset and reported as "midi-learned", an
// unusable one as "midi-learn-skip". Learning ends after the first learned
// control, after 30 seconds, or when disarmed. Each arming or disarming call
// starts a new generation; callbacks and threads of older ones do nothing.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "json/value.h"

namespace tavrik {
class AppHandle;
}

namespace tavrik::resolume {

inline constexpr int kLearnSeconds = 30;

// Arms (on) or disarms learning; the answer of the command midi_learn.
// The first handle given is kept for the life of the process.
json::Value start_midi_learn(std::shared_ptr<AppHandle> app, bool on);

// One incoming message of a port, as the input callbacks deliver it.
void on_learned_message(const std::string& port, std::span<const std::uint8_t> bytes, std::uint64_t generation);

// What the time-out does once its time is up: ends learning of `generation`
// with {"timeout": true}, unless a newer call or a learned control came first.
void end_learning_on_timeout(std::uint64_t generation);

// The current generation.
std::uint64_t learn_generation();

// Closes every open learning input.
void close_learn_inputs();

}  // namespace tavrik::resolume
