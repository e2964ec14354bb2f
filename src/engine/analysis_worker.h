#pragma once
// The analysis workers: "tavrik-analysis" takes the jobs of the main queue and
// "tavrik-short" those of short songs, each one at a time, in order, carrying
// each out to the end; an analysis whose song leaves the library stops at its
// next phase. A short song's analysis so never waits behind a long
// one's, and at most one long song is analysed at a time. Two jobs about one
// song never run at once, whichever lanes they came by.
#include <cstdint>
#include <memory>

#include "engine/channel.h"
#include "engine/library_types.h"

namespace tavrik {

class EngineState;

// Largest audio body taken from Tollix.
inline constexpr std::size_t kTcAudioMaxBytes = 2'000'000'000;
inline constexpr int kTcAudioDeadlineMs = 600'000;  // the whole file

// Which lane a job takes: takes_short_lane (engine/engine_state.h).

// Creates both queues, puts their sending ends in the engine and starts the
// threads; false (nothing started) when the main one cannot be made. Without
// the short lane's thread, every job takes the main lane.
bool start_analysis_worker(std::shared_ptr<EngineState> engine);

// Carries out one job on the calling thread. A job that throws is reported
// on standard error; an analysis then ends with the status "error".
void run_analysis_job(EngineState& engine, const AnalysisJob& job);

}  // namespace tavrik
