// The track-level sequence of the separation: the windows blended, the four
// sources brought to 22,050 Hz as they come, the drums split.
#include <algorithm>
#include <array>
#include <string>

#include "stems/drum_split.h"
#include "stems/network.h"
#include "stems/segments.h"
#include "stems/stem_model.h"
#include "stems/stem_store.h"

namespace tavrik::stems {
namespace {

// Takes the blended sources at the model's rate and sends each on at the
// stems' rate: the drums to their store, the others to the sink.
class SourcesDown {
 public:
  // model_length is the number of samples per source that each stream will receive in all, from
  // which the stream fixes its total output count.
  SourcesDown(std::size_t model_length, FloatStore& drums, StemSink& out)
      : conversion_(kModelRate, kStemRate),
        streams_{SincStream(conversion_, model_length), SincStream(conversion_, model_length),
                 SincStream(conversion_, model_length), SincStream(conversion_, model_length)},
        drums_(drums),
        out_(out) {}

  // The drums' stream can speak for the rest, since the four streams were built with the same
  // conversion and length.
  std::size_t stem_length() const { return streams_[kDrumsSource].total_outputs(); }

  void take(const Tracks& piece) {
    // Sources arrive as drums, bass, other, vocals, while the sink numbers vocals before other, so
    // source 2 goes to stem 5 and source 3 to stem 4. The zero is only a filler for the drums,
    // which go to their store.
    constexpr std::size_t kStemOf[kSources] = {0, kBassStem, kOtherStem, kVocalsStem};
    for (std::size_t src = 0; src < kSources; ++src) {
      low_.clear();
      streams_[src].push(piece[src], low_);
      // A short piece may complete no output yet, because the stream holds inputs back until later
      // ones arrive.
      if (low_.empty()) continue;
      if (src == kDrumsSource)
        drums_.write(given_[src], low_);
      else
        out_.put(kStemOf[src], given_[src], low_);
      // Advanced only after the samples are handed on: given_ is the position of the next piece,
      // so each source is written without gaps or overlaps.
      given_[src] += low_.size();
    }
  }

 private:
  // Declared before streams_ because every stream measures with it on construction and keeps a
  // pointer to it. For the same reason the object must stay where it was built.
  SincResampler conversion_;
  std::array<SincStream, kSources> streams_;
  std::array<std::size_t, kSources> given_{};
  std::vector<float> low_;
  FloatStore& drums_;
  StemSink& out_;
};

}  // namespace

std::size_t stem_length(std::size_t left, std::size_t right, std::uint32_t sample_rate) {
  const SincResampler up(sample_rate, kModelRate), down(kModelRate, kStemRate);
  // The shorter channel, measured at the model's rate, decides the length.
  return down.output_length(std::min(up.output_length(left), up.output_length(right)));
}

std::optional<std::string> separate_sources(const ModelRun& run, const ModelChannels& in, unsigned workers,
                                            const Progress& progress, const std::atomic<bool>& cancel,
                                            FloatStore& drums, StemSink& out) {
  try {
    progress(0.04f);
    SourcesDown down(in.length(), drums, out);
    // The first argument is ignored because SourcesDown counts its own positions, so pieces must
    // come in order.
    auto sink = [&](std::size_t, const Tracks& piece) { down.take(piece); };
    // Maps the windows' share into the whole: 0.5 is reported as 0.46 and 1 as 0.88, below the
    // 0.91 that follows.
    auto windows = [&](float p) { progress(0.04f + 0.84f * p); };
    if (std::optional<std::string> err = blend_segments(in, workers, run, windows, cancel, sink)) return err;
    progress(0.91f);
    // Catches a cancel that came after the blending had finished, before the caller goes on to the
    // drums.
    if (cancel.load()) return "cancelled";
    return std::nullopt;
  } catch (const StoreError& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> split_drum_stem(const FloatStore& drums, std::size_t length, unsigned workers,
                                           const Progress& progress, FloatStore& magnitudes, StemSink& out) {
  try {
    split_drums(drums, length, kStemRate, workers, magnitudes, out);
    progress(0.98f);
    return std::nullopt;
  } catch (const StoreError& e) {
    return std::string(e.what());
  }
}

json::Result<Tracks> separate_stems(const ModelRun& run, std::span<const float> left, std::span<const float> right,
                                    std::uint32_t sample_rate, unsigned workers, const Progress& progress,
                                    const std::atomic<bool>& cancel) {
  MemoryStore drums, magnitudes;
  StemsInMemory out;
  const ModelChannels in(left, right, sample_rate);
  std::optional<std::string> err = separate_sources(run, in, workers, progress, cancel, drums, out);
  // Runs only after separate_sources has succeeded, since it reads back the drums written there.
  if (!err) err = split_drum_stem(drums, stem_length(left.size(), right.size(), sample_rate), workers, progress,
                                  magnitudes, out);
  if (err) return json::Result<Tracks>::failure(*err);
  return std::move(out.tracks);
}

ModelRun model_run_of(const StemModel& model) {
  // The model is captured by reference and must outlive the returned function.
  return [&model](std::span<const float> l, std::span<const float> r) { return run_stem_model(model, l, r); };
}

json::Result<Tracks> separate_stems(const StemModel& model, std::span<const float> left,
                                    std::span<const float> right, std::uint32_t sample_rate, unsigned workers,
                                    const Progress& progress, const std::atomic<bool>& cancel) {
  return separate_stems(model_run_of(model), left, right, sample_rate, workers, progress, cancel);
}

}  // namespace tavrik::stems
