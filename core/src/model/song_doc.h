#pragma once
// A track's document: name, tempo override, bars, pads and audio path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/file_io.h"
#include "model/pad.h"

namespace tavrik {

// The document of one track, stored as "songs/<hash>.json".
struct SongDoc {
  std::string hash;
  std::string name;
  double duration = 0.0;
  std::optional<double> bpm;
  std::uint8_t beatsPerBar = 4;
  std::int32_t downbeatShift = 0;
  std::vector<Pad> pads;
  std::string path;
  std::string file;
  std::string fileSig;
  // The size and modification time of the audio file when its content was
  // last read ("<bytes>:<ns>"): a file replaced at `path` no longer matches.
  std::string audioSig;
  friend bool operator==(const SongDoc&, const SongDoc&) = default;
};

// A song id: exactly 16 lower-case hexadecimal digits.
bool is_song_id(std::string_view id);

// A song file's name: a song id and ".json". Nothing else in the folder
// "songs" is a document (a temporary file of a write that was cut short is not).
bool is_song_file_name(std::string_view name);

// "<data_dir>/songs/<id>.json"; nothing when `id` is no song id, so that no
// other text becomes part of a path.
std::optional<std::filesystem::path> song_file_path(const std::filesystem::path& data_dir, std::string_view id);

// Index of the field that a key names, in declaration order, or none.
std::optional<std::size_t> song_doc_field_id(std::string_view key);

// What one document may hold. A show's song has tens of pads with a few
// targets each; these leave ten times that room and keep key assignment and
// saving to a moment (100,000 targets took half a minute at every start).
inline constexpr std::size_t kMaxPads = 512;
inline constexpr std::size_t kMaxTargets = 4096;  // of all pads and swaps together
inline constexpr std::size_t kMaxSwaps = 1024;    // of all pads together

// Nothing when `doc` is within the limits above, else the error text, e.g.
// "too many targets: 5000, at most 4096".
std::optional<std::string> doc_size_error(const SongDoc& doc);

// The document of a song file, or nothing (no message) when the file cannot be
// read or does not hold a valid document. A stored document over the limits
// reads whole: only what is sent or written is held to them.
std::optional<SongDoc> read_song_doc_json(const std::filesystem::path& path);
// The readers of a document's text, value and command argument; one over the
// limits fails with the doc_size_error text.
json::Result<SongDoc> read_song_doc_text(std::string_view text);
json::Result<SongDoc> read_song_doc_value(const json::Value& v);
json::Result<SongDoc> read_song_doc_arg(const json::Value& v);

// A song file found while scanning the folder "songs": nothing when it does
// not read, and the file is set aside (see set_aside_damaged) so that its pads
// stay on disk and the user learns of it; nothing, with a "[Tavrik] " line,
// when the `hash` it holds is no song id. One over the limits loads, with a
// "[Tavrik] " line naming the limit (so does load_song_doc_file).
std::optional<SongDoc> read_listed_song_doc(const std::filesystem::path& path);

// The stored document of song `id` for registering the song. A file that
// exists but does not read is set aside first (see set_aside_damaged), so the
// fresh document that the caller then saves never replaces it silently.
std::optional<SongDoc> load_song_doc_file(const std::filesystem::path& data_dir, std::string_view id);

// The song file's text. Fails, writing nothing, when a number that the file
// could not read back (not finite, outside `bpm`) is held.
json::Result<std::string> write_song_doc_json(const SongDoc& doc);
// Writes the document whole through `write`; a failure is also reported on
// standard error as a "[Tavrik] " line. Gives the error text, or nothing.
std::optional<std::string> write_song_doc_file(const std::filesystem::path& path, const SongDoc& doc,
                                               const FileWriter& write);

inline SongDoc clone_song_doc(const SongDoc& doc) { return doc; }

// The document as the page sees it: its text read back as a value; null when
// either step fails.
json::Value song_doc_to_value(const SongDoc& doc);

// Exported pads file: {"app":"Tavrik","kind":"pads","song":...}, keys in byte order.
std::string pads_file_text(const SongDoc& doc);
inline constexpr std::string_view kNotTavrikFile = "not a Tavrik file";
// A pads file holds one song's pads, a few KB; 4 MiB leaves room for any
// document that the page can save, and bounds what reading one costs.
inline constexpr std::uint64_t kMaxPadsFile = std::uint64_t{4} << 20;
// A file marked as ours whose song does not read: the reader's own words follow.
inline constexpr std::string_view kNotUnderstood = "a Tavrik file this version cannot read: ";
// The member "song" of a pads file; the error is "not a Tavrik file", or
// kNotUnderstood and what was not understood when the file is marked as ours.
json::Result<SongDoc> read_pads_file_value(const json::Value& file);
json::Result<SongDoc> read_pads_file_text(std::string_view text);
json::Result<SongDoc> read_pads_file(const std::filesystem::path& path);

}  // namespace tavrik
