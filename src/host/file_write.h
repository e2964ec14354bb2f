#pragma once
// Whole-file writes: a temporary file beside the target, flushed to the disk,
// then renamed onto the target. One write at a time in the process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/file_io.h"

namespace tavrik {

// Where the bytes wait before the rename. Unnamed: in a file without a name
// until it is flushed, then linked to the temporary name, so that a crash
// meanwhile leaves nothing beside the target (for files in the user's folders).
enum class TempFile { Named, Unnamed };

// Writes `bytes` in place of `path`, creating its folder chain first. Gives
// the system's error text, or nothing on success. The temporary file is made
// anew, never through a file or link already at its name. A rename that fails
// is tried five times, 30 ms apart; the temporary file is then removed.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             TempFile temp = TempFile::Named);

// Writes `bytes` to `temp` (made anew: a file or link already there is
// removed, never followed), flushes it to the disk and renames
// it onto `target`, once. Gives the system's error text, or nothing. A failure
// leaves at most `temp` behind, never a partly written `target`.
std::optional<std::string> write_through_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                                              std::string_view bytes);

// write_file_atomic as the record writers take it.
FileWriter atomic_file_writer();

// The temporary file of the write numbered `counter`: the extension of
// `target` replaced by "tmp", the process id, "-" and the counter.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint32_t pid, std::uint64_t counter);

// Removes from `folder` the temporary files of writes whose process is gone,
// or that this process left (a write that failed, or an earlier process of the
// same id); with `target`, only the temporaries of that file. Each removal is
// said on standard error.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::filesystem::path& target = {});

// Whether `name` is that of a write's temporary file ("<stem>.tmp<pid>-<n>"),
// whatever became of its process.
bool is_temporary_name(const std::string& name);

}  // namespace tavrik
