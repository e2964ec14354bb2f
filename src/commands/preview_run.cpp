#include "commands/preview_run.h"

#include <cmath>

namespace tavrik::commands {

PreviewState next_preview(const PreviewState& now, PreviewState asked, bool along, bool& continued) {
  const double line_s = now.t + (asked.at - now.at);  // where the running line stands at the new `at`
  // A page that reconnects tells its heard position as the point to fire
  // from: a program that kept the run has pressed up to there already.
  continued = along && now.playing && asked.playing && now.hash == asked.hash && now.fire == asked.fire &&
              asked.from >= now.from && std::fabs(asked.t - line_s) <= kCorrectionMaxS;
  asked.run_at = continued ? std::optional<double>(now.run_at.value_or(now.at)) : std::nullopt;
  if (continued) asked.from = now.from;
  asked.resumed = continued ? now.resumed : along;
  return asked;
}

}  // namespace tavrik::commands
