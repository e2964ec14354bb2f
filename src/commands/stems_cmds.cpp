// stems_status, stems_make and stem_audio.
#include <limits>
#include <optional>

#include "commands/table.h"
#include "engine/engine_state.h"
#include "stem_jobs/stems_status.h"
#include "stem_jobs/stems_store.h"

namespace tavrik::commands {

void cmd_stems_status(Cmd& c) {
  const std::string hash = c.text("hash");
  c.answer().value(job_status_to_value(stems_status_of(engine(), hash)));
}

void cmd_stems_make(Cmd& c) {
  const std::string hash = c.text("hash");
  // The request returns a job status too, so the page gets the same form of answer as from
  // stems_status.
  c.answer().value(job_status_to_value(request_stems(engine(), hash)));
}

void cmd_stem_audio(Cmd& c) {
  const std::string hash = c.text("hash");
  const std::string name = c.text("name");
  // With "first" and "count" (samples of the stem) only that stretch.
  const std::optional<std::uint32_t> first = c.opt_u32("first"), count = c.opt_u32("count");
  // Presence decides here, not the value: a "count" of 0 still takes the part read. With only
  // "first" = 100 the part starts at sample 100 and the count is the largest 64-bit number, so it
  // sets no end of its own; with only "count" = 50 it starts at sample 0.
  auto block = first || count ? read_stem_audio_part(engine().data_dir, hash, name, first.value_or(0),
                                                     count ? *count : std::numeric_limits<std::uint64_t>::max())
                              : read_stem_audio(engine().data_dir, hash, name);
  if (!block) {
    c.answer().error(block.error());
    return;
  }
  c.answer().bytes(std::vector<std::uint8_t>(block->begin(), block->end()));
}

}  // namespace tavrik::commands
