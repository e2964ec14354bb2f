#include "commands/preview_run.h"

#include <cmath>

namespace tavrik::commands {

PreviewState next_preview(const PreviewState& now, PreviewState asked, bool along, bool& continued) {
  const double line_s = now.t + (asked.at - now.at);  // where the running line stands at the new `at`
  continued = along && now.playing && asked.playing && now.hash == asked.hash && now.fire == asked.fire &&
              now.from == asked.from && std::fabs(asked.t - line_s) <= kCorrectionMaxS;
  asked.run_at = continued ? std::optional<double>(now.run_at.value_or(now.at)) : std::nullopt;
  return asked;
}

}  // namespace tavrik::commands
