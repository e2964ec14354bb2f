#pragma once
// The playhead follower: fits the show clock's line to Tollix's "clk" samples.
#include <optional>
#include <string>

#include "engine/engine_state.h"

namespace tavrik {

// Updates `c` with one sample that arrived at engine time `now`: position `pos`
// in frames at `fps`, running when `run`, Tollix's folder and position source,
// its time stamp `ms` (milliseconds) and the sample's `age` in seconds. The
// caller holds the clock's lock.
void playhead_follower(Clock& c, double now, double pos, double fps, bool run, std::optional<std::string> folder,
                       std::string src, std::optional<double> ms, double age);

}  // namespace tavrik
