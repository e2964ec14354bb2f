#pragma once
// File access of the stored records: whole-file reading, setting a damaged
// file aside, and the writer through which settings and song files are stored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tavrik {

// Stores `bytes` whole in place of `path`; gives the error text on failure and
// nothing on success. The engine supplies its atomic writer (temporary file
// beside the target, then a rename).
using FileWriter = std::function<std::optional<std::string>(const std::filesystem::path& path, std::string_view bytes)>;

// A path with a NUL byte would name another file to the system than the text
// shows (the part before the NUL); every read and write refuses it with this text.
inline constexpr std::string_view kNulInPath = "the path holds a NUL byte";
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The whole file, or nothing when it cannot be read (missing, no access, a folder).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// 2 GiB: the largest file that is read whole into memory.
inline constexpr std::uint64_t kMaxInputFile = std::uint64_t{1} << 31;

// The start of the error text for a file above the size that is read.
inline constexpr std::string_view kFileTooLarge = "file too large";

// The bytes of the regular file at `path`, of at most `max_bytes`, or the
// error text: the system's for a failed open or read, else one that names what
// the path is. A device, a FIFO or a huge file never stalls the reader.
json::Result<std::vector<std::uint8_t>> read_input_file(const std::string& path,
                                                        std::uint64_t max_bytes = kMaxInputFile);

// The largest audio file that is read: a song is hashed and decoded from its
// file a piece at a time, never held whole, so only the analysis, which
// grows with the song's length, bounds it. 8 GiB holds two hours of 32-bit
// float stereo at 96 kHz (RF64 or W64) and fifteen hours of 16-bit at 44.1 kHz.
inline constexpr std::uint64_t kMaxAudioFile = std::uint64_t{8} << 30;

// The regular file at `path` opened for reading, with the checks and error
// texts of read_input_file: its descriptor in `fd`, which the caller then
// owns, and its size in `size`; else the error text.
std::optional<std::string> open_input_fd(const std::string& path, std::uint64_t max_bytes, int* fd,
                                         std::uint64_t* size);

// The same reading as read_input_file, handed to `take` in pieces of at most
// 1 MiB as they come, so that the whole file is never held; gives the error
// text or nothing. `take` may have seen pieces of a file that failed later.
std::optional<std::string> read_input_pieces(const std::string& path, std::uint64_t max_bytes,
                                             const std::function<void(std::span<const std::uint8_t>)>& take);

// The start of a file and its whole size, from read_input_head.
struct FileHead {
  std::vector<std::uint8_t> bytes;  // the first bytes, at most the count asked for
  std::uint64_t size = 0;           // of the whole file when it was opened
};

// The first `head_bytes` of the regular file at `path`, with the same checks
// and error texts as read_input_file, which a file above `max_bytes` fails by
// its size; the rest of the file is never read.
json::Result<FileHead> read_input_head(const std::string& path, std::size_t head_bytes,
                                       std::uint64_t max_bytes = kMaxInputFile);

// Whether a regular file (or a link to one) exists at `path`.
bool file_exists(const std::filesystem::path& path);

// Renames a file that exists but does not read to "<name>.bad-<unix time>"
// beside it, so that nothing writes over it, and says so on standard error.
// Gives the new path, or nothing when the rename failed (also said).
std::optional<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path, std::string_view what);

// Stores the text that a record writer made through `write`. A failure of
// either step is reported on standard error as a "[Tavrik] " line naming
// `what`; gives the error text, or nothing.
std::optional<std::string> write_text_file(const std::filesystem::path& path, const json::Result<std::string>& text,
                                           const FileWriter& write, std::string_view what);

// Writes one "[Tavrik] " line on standard error.
void tavrik_log(std::string_view line);

}  // namespace tavrik
