#include "decode/sinks.h"

#include <cmath>

#include "decode/av_shared.h"
#include "dsp/scratch_file.h"

namespace tavrik::decode {
namespace {

// Frames a spilling decode holds before it writes them out: 23 s at 44.1 kHz.
constexpr std::size_t kSpillBlockFrames = std::size_t{1} << 20;

}  // namespace

void zero_non_finite(std::vector<float>& v) {
  for (float& x : v)
    if (!std::isfinite(x)) x = 0.0f;
}

bool MonoSink::write_out() {
  if (!store) {
    auto made = dsp::scratch_store(spill->folder);
    if (!made) {
      spill = nullptr;  // no scratch file to be had: the samples stay in memory, as a short track's
      return true;
    }
    store = std::move(*made);
  }
  zero_non_finite(samples);
  try {
    store->write(written, samples);
  } catch (const dsp::StoreError& e) {
    spill_error = std::string("decode error: ") + e.what();
    return false;
  }
  written += samples.size();
  if (samples.capacity() > 2 * kSpillBlockFrames) {
    std::vector<float>().swap(samples);  // the room reserved for the whole track goes
    samples.reserve(kSpillBlockFrames + kSpillBlockFrames / 2);
  }
  samples.clear();
  return true;
}

bool MonoSink::spill_if_long(std::uint32_t rate) {
  if (!spill || rate == 0 || samples.size() < kSpillBlockFrames) return true;
  if (!store && static_cast<double>(frames()) < spill->from_seconds * rate) return true;
  return write_out();
}

namespace {

void mono_sink_reserve(void* state, std::size_t frames) {
  auto& s = *static_cast<MonoSink*>(state);
  s.samples.reserve(s.samples.size() + frames);
}

// A clock read costs far less than decoding a packet; the stop itself may
// take a lock, so it is asked only every kStopLookMs.
bool mono_sink_full(void* state, std::uint32_t rate) {
  auto& s = *static_cast<MonoSink*>(state);
  if (!s.spill_if_long(rate)) return true;
  if (s.stop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= s.next_look) {
      s.next_look = now + std::chrono::milliseconds(kStopLookMs);
      if (s.stop()) {
        s.stopped = true;
        return true;
      }
    }
  }
  return rate > 0 && static_cast<double>(s.frames()) >= s.enough_s * rate;
}

void mono_sink_push(void* state, const float* data, std::size_t count, std::size_t channels) {
  append_mono(static_cast<MonoSink*>(state)->samples, data, count, channels);
}

}  // namespace

DecodeSink mono_decode_sink(MonoSink& s) { return DecodeSink{&s, mono_sink_reserve, mono_sink_push, mono_sink_full}; }

}  // namespace tavrik::decode
