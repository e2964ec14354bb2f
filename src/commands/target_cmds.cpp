// test_target.
#include "commands/record_arg.h"
#include "commands/table.h"
#include "engine/engine_state.h"
#include "fire/page_press.h"
#include "model/pad.h"
#include "model/target.h"

namespace tavrik::commands {

void cmd_test_target(Cmd& c) {
  const Target target = record_arg(c, "target", read_target_arg);
  // Read second because the table row lists target, flashMs, pad. Left out, it stays empty, which
  // the press can tell apart from a sent 0.
  const std::optional<std::uint32_t> flash_ms = c.opt_u32("flashMs");
  const std::optional<Pad> pad = opt_record_arg(c, "pad", read_pad_arg);
  c.answer().value(test_target_press(engine(), target, flash_ms, pad));
}

}  // namespace tavrik::commands
