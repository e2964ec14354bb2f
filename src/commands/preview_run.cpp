#include "commands/preview_run.h"

#include <algorithm>
#include <cmath>

namespace tavrik::commands {

PreviewState next_preview(const PreviewState& now, PreviewState asked, bool along, bool& continued) {
  // Where the running line stands at the new `at`.
  const double line_s = now.still ? now.t : now.t + (asked.at - now.at);
  // A page that reconnects tells its heard position as the point to fire
  // from: a program that kept the run has pressed up to there already.
  continued = along && now.playing && asked.playing && now.hash == asked.hash && now.fire == asked.fire &&
              asked.from >= now.from && std::fabs(asked.t - line_s) <= kCorrectionMaxS;
  asked.run_at = continued ? std::optional<double>(now.run_at.value_or(now.at)) : std::nullopt;
  if (continued) asked.from = now.from;
  // A new run along the Listen fires nothing the listener has heard (a
  // program started again takes up a Listen under way), nor anything the run
  // before it sent (its line ran ahead of the sound while the output stood still).
  if (along && !continued && asked.playing) {
    asked.from = std::max(asked.from, asked.t);
    if (now.playing && now.hash == asked.hash) asked.from = std::max(asked.from, line_s);
  }
  asked.resumed = continued ? now.resumed : along;
  return asked;
}

}  // namespace tavrik::commands
