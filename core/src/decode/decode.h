#pragma once
// Audio decoding: an audio file, held in memory or read from its file a piece
// at a time, becomes 32-bit float samples at the file's own sample rate
// (never resampled).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/float_store.h"
#include "dsp/samples.h"
#include "json/result.h"

namespace tavrik::decode {

class PacketIndexer;
struct KeptPacketIndex;

// The outcome of a decode: the samples, or the error text.
template <class T>
using Result = json::Result<T>;

struct DecodedMono {
  std::vector<float> samples;  // one per frame, each finite; empty when spilled
  // A long track's samples in a scratch store instead (see SpillLong).
  std::shared_ptr<const dsp::FloatSource> spilled;
  std::size_t spilled_frames = 0;
  std::size_t channels = 1;  // channels of the source, from its last decoded packet
  std::uint32_t sample_rate = 0;

  std::size_t frames() const { return spilled ? spilled_frames : samples.size(); }
  // The samples wherever they are; valid while this lives.
  dsp::Samples view() const { return spilled ? dsp::Samples(*spilled, spilled_frames) : dsp::Samples(samples); }
};

// Where a decode that passes `from_seconds` puts its samples: a scratch store
// in `folder`, written a block at a time, so that a long track is never held
// whole in memory.
struct SpillLong {
  double from_seconds = 0.0;
  std::filesystem::path folder;
};

struct DecodedStereo {
  std::vector<float> left;  // left and right always have equal length
  std::vector<float> right;
  std::uint32_t sample_rate = 0;
};

// A track as stereo in two scratch stores (dsp/scratch_file.h), written a
// block at a time as it is decoded: a long song is never held whole, not
// even for a moment.
struct SpilledStereo {
  std::unique_ptr<dsp::FloatStore> left, right;  // `frames` samples each, all finite
  std::size_t frames = 0;
  std::uint32_t sample_rate = 0;
};

// The start of a larger input that is probed before the input is read or
// decoded whole: as much as the decoder's own probe looks at.
inline constexpr std::size_t kProbeHeadBytes = std::size_t{1} << 20;

// Whether `head`, the first kProbeHeadBytes of a larger input, could begin
// audio: some format that the decoder reads claims its content, or, for a
// format known by its name alone, the hint's extension. Nothing, or the error
// text for an input that cannot be audio (zeros, text, noise).
std::optional<std::string> refuse_non_audio(std::span<const std::uint8_t> head, const std::optional<std::string>& hint);

// Lower-case extension hint ("mp3", "flac", ...) from a file name or MIME type.
std::optional<std::string> format_hint(std::string_view text);

// Asked every kStopLookMs of decoding while samples arrive; true ends the
// decode with kDecodeStopped, so that a caller whose result nobody wants any
// more is free within a fraction of a second, whatever the file's length.
using DecodeStop = std::function<bool()>;
inline constexpr int kStopLookMs = 50;
inline constexpr const char* kDecodeStopped = "decode stopped";

// The bytes are only read, and must stay in place until the call returns.
Result<DecodedMono> decode_mono(std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint);
// The same, ending once `seconds` are decoded: the samples then start with at
// least that much, each sample as the whole decode gives it. `packets`, when
// given, is shown every packet of the track read.
Result<DecodedMono> decode_mono_start(std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint,
                                      double seconds, const DecodeStop& stop = {}, const SpillLong* spill = nullptr,
                                      PacketIndexer* packets = nullptr);

// A song's audio as mono: the bytes `held` in memory when given, else the file
// at `path`; the format hint comes from `name`, else from `mime`. `seconds`:
// as in decode_mono_start, infinite for the whole song; `spill`: where a long
// song's samples go (none: kept in memory); `packets`: set, by a decode of the
// whole song, to the packet index its parts need (index_store.h), if any.
Result<DecodedMono> decode_song_mono(const std::vector<std::uint8_t>* held, const std::string& path,
                                     std::string_view name, std::string_view mime,
                                     double seconds = std::numeric_limits<double>::infinity(),
                                     const DecodeStop& stop = {}, const SpillLong* spill = nullptr,
                                     KeptPacketIndex* packets = nullptr);
Result<DecodedStereo> decode_stereo(std::span<const std::uint8_t> bytes, const std::optional<std::string>& hint);
// A song's audio as stereo, from `held` or `path` as decode_song_mono takes
// it, into two scratch stores in `folder`; the errors of decode_stereo, and
// the scratch file's ("decode error: " and the system's words).
Result<SpilledStereo> decode_song_stereo_spilled(const std::vector<std::uint8_t>* held, const std::string& path,
                                                 std::string_view name, std::string_view mime,
                                                 const std::filesystem::path& folder);

}  // namespace tavrik::decode
