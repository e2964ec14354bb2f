#pragma once
// Where a decode's samples go: the collector the decode loop feeds, the mono
// one, which holds a long track in a scratch store a block at a time, and the
// stereo one that writes every block to scratch stores.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/decode.h"

namespace tavrik::decode {

// Collector of decoded audio: reserve(state, frames) makes room for further
// frames; push(state, samples, count, channels) takes count interleaved
// samples of one packet (channels >= 1); full(state, rate), when given, tells
// that the sink holds all it wants of audio at `rate`, and the decode ends there.
struct DecodeSink {
  void* state = nullptr;
  void (*reserve)(void* state, std::size_t frames) = nullptr;
  void (*push)(void* state, const float* samples, std::size_t count, std::size_t channels) = nullptr;
  bool (*full)(void* state, std::uint32_t rate) = nullptr;
};

// The state of mono_decode_sink.
struct MonoSink {
  MonoSink(std::vector<float>& held, double enough, const DecodeStop& asked, const SpillLong* spill_to)
      : samples(held), enough_s(enough), stop(asked), spill(spill_to) {}
  std::vector<float>& samples;
  double enough_s;
  const DecodeStop& stop;
  const SpillLong* spill = nullptr;
  std::chrono::steady_clock::time_point next_look{};
  bool stopped = false;
  std::unique_ptr<dsp::FloatStore> store;  // once spilling: what is written so far
  std::size_t written = 0;                 // frames in the store
  std::optional<std::string> spill_error;

  std::size_t frames() const { return written + samples.size(); }

  // Writes the samples held to the store, made at the first block; false
  // when a write fails.
  bool write_out();
  // Whether the decode goes on: a long track's samples go out a block at a time.
  bool spill_if_long(std::uint32_t rate);
};

// The state of stereo_spill_sink: a block of each channel, written to its
// store once full.
struct StereoSpillSink {
  std::vector<float> left, right;  // the frames not yet written
  std::unique_ptr<dsp::FloatStore> left_store, right_store;
  std::size_t written = 0;  // frames in each store
  std::optional<std::string> error;

  // Makes the two stores in `folder`; the error text when it cannot.
  std::optional<std::string> open(const std::filesystem::path& folder);
  // Writes the frames held; false, with `error` set, when a write fails.
  bool write_out();
};

// The collector that feeds `s`, ending the decode when a write fails.
DecodeSink stereo_spill_sink(StereoSpillSink& s);

// The collector that feeds `s`: it asks s.stop every kStopLookMs and ends the
// decode once s.enough_s are in.
DecodeSink mono_decode_sink(MonoSink& s);

// Zero for every sample that is not finite.
void zero_non_finite(std::vector<float>& v);

}  // namespace tavrik::decode
