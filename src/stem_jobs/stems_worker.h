#pragma once
// The stems worker "tavrik-stems": takes song ids from the stems queue one at
// a time, separates each song into its six stems at low priority, writes the
// stems file, keeps the stems folder within its size limit and asks the
// analysis worker to merge the new stems.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/channel.h"

namespace tavrik {

class EngineState;

// The stems folder may hold this much.
inline constexpr std::uint64_t kStemsFolderLimitBytes = 3ull << 30;

// Creates the queue, puts its sending end in the stems slot and starts the
// thread; false (nothing started) when the thread cannot be made.
bool start_stems_worker(std::shared_ptr<EngineState> engine);

// One job, reported through the song's stems status.
void run_stems_job(const std::shared_ptr<EngineState>& engine, const std::string& id);

// Removes the least recently used ".stm" files of `folder` while together they
// exceed `limit_bytes`; the file of `keep_id` stays.
void trim_stems_folder(const std::filesystem::path& folder, std::string_view keep_id,
                       std::uint64_t limit_bytes = kStemsFolderLimitBytes);

// The separation's side of the song library: reading the stems and the
// stem-aware re-analysis. Installed once at start-up.
void install_stems_services();

}  // namespace tavrik
