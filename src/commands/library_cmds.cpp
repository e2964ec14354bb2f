// reanalyze.
#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/song_library.h"

namespace tavrik::commands {

// Answers null once reanalyze_song returns; the answer says nothing of the outcome.
void cmd_reanalyze(Cmd& c) {
  const std::string id = c.text("hash");
  reanalyze_song(engine(), id);
  c.answer().null();
}

}  // namespace tavrik::commands
