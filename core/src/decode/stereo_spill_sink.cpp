/*
 * Gathers decoded audio in one list per channel and moves both lists to scratch stores when a
 * block has filled. open must succeed first, as write_out uses both stores. Frames short of a
 * block stay in memory until write_out is called directly.
 */
#include "decode/sinks.h"
#include "decode/av_shared.h"
#include "dsp/scratch_file.h"

namespace tavrik::decode {
namespace {

// Frames held before they are written: 23 s at 44.1 kHz, 8 MiB for both channels.
constexpr std::size_t kBlockFrames = std::size_t{1} << 20;

void spill_reserve(void*, std::size_t) {}  // room for one block is all it ever needs

void spill_push(void* state, const float* data, std::size_t count, std::size_t channels) {
  auto& s = *static_cast<StereoSpillSink*>(state);
  append_stereo(s.left, s.right, data, count, channels);
}

// True only when a full block could not be written; a successful write empties the lists and gives
// false.
bool spill_full(void* state, std::uint32_t) {
  auto& s = *static_cast<StereoSpillSink*>(state);
  return s.left.size() >= kBlockFrames && !s.write_out();
}

}  // namespace

std::optional<std::string> StereoSpillSink::open(const std::filesystem::path& folder) {
  auto l = dsp::scratch_store(folder);
  if (!l) return l.error();
  auto r = dsp::scratch_store(folder);
  if (!r) return r.error();
  left_store = std::move(*l);
  right_store = std::move(*r);
  // A push can pass kBlockFrames before spill_full tests the size; the extra eighth, 131072
  // frames, absorbs that without reallocating.
  left.reserve(kBlockFrames + kBlockFrames / 8);
  right.reserve(kBlockFrames + kBlockFrames / 8);
  return std::nullopt;
}

bool StereoSpillSink::write_out() {
  zero_non_finite(left);
  zero_non_finite(right);
  try {
    left_store->write(written, left);
    right_store->write(written, right);
  } catch (const dsp::StoreError& e) {
    error = std::string("decode error: ") + e.what();
    return false;
  }
  // Reached only after both writes, so a failure leaves the position and both lists' lengths
  // unchanged.
  written += left.size();
  left.clear();
  right.clear();
  return true;
}

DecodeSink stereo_spill_sink(StereoSpillSink& s) { return DecodeSink{&s, spill_reserve, spill_push, spill_full}; }

}  // namespace tavrik::decode
