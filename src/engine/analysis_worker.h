#pragma once
// The analysis worker "tavrik-analysis": takes the jobs of the analysis queue
// one at a time, in order, and carries each out to the end.
#include <memory>

#include "engine/channel.h"
#include "engine/library_types.h"

namespace tavrik {

class EngineState;

// Largest audio body taken from Tollix.
inline constexpr std::size_t kTcAudioMaxBytes = 2'000'000'000;
inline constexpr int kTcAudioDeadlineMs = 600'000;  // the whole file

// Creates the queue, puts its sending end in the engine and starts the
// thread; false (nothing started) when the thread cannot be made.
bool start_analysis_worker(std::shared_ptr<EngineState> engine);

// Carries out one job on the calling thread. A job that throws is reported
// on standard error; an analysis then ends with the status "error".
void run_analysis_job(EngineState& engine, const AnalysisJob& job);

}  // namespace tavrik
