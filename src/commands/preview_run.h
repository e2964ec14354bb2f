#pragma once
// Whether a position the page hands over while it plays continues the
// preview's run (a correction: the sound came out later or earlier than the
// page first told) or starts a new one. A correction keeps the run's start, so
// the firing thread neither replays nor releases what it already pressed, and
// needs no new schedule.
#include "engine/engine_state.h"

namespace tavrik::commands {

// A correction moves the line at most this far; a larger step is a new start
// (as the firing thread counts a step ahead of 0.5 s a jump).
inline constexpr double kCorrectionMaxS = 0.25;

// The preview state after the page's `asked` (its `at` set) replaces `now`.
// `along`: the page says the position corrects the running one; its "from"
// may lie later than the run's (a page back after a lost connection fires
// nothing it has heard), and the run keeps its own. Sets the run's start and
// "from" on a correction; `continued` tells which it was. A position along a
// Listen that does not continue the run (a program started again has none)
// starts a resumed run.
PreviewState next_preview(const PreviewState& now, PreviewState asked, bool along, bool& continued);

}  // namespace tavrik::commands
