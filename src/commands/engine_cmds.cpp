// get_state, get_log, set_settings and pad_preset.
#include <deque>

#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/presets.h"
#include "engine/settings_store.h"
#include "engine/status_snapshot.h"

namespace tavrik::commands {
namespace {

// A fired record as get_log answers it; non-finite numbers come out as null.
json::Value fired_press_value(const FiredPress& p) {
  return json::Object{{"color", p.color}, {"frame", p.frame}, {"label", p.label}, {"lateMs", p.lateMs},
                      {"live", p.live},   {"ms", p.ms},       {"pad", p.pad},     {"rec", p.rec},
                      {"song", p.song},   {"tSong", p.tSong}};
}

}  // namespace

void cmd_get_state(Cmd& c) { c.answer().value(engine_status_json(engine())); }

// Answers the records newer than `since`, in the log's order. The comparison is strict, so a page
// that passes the ms of the last record it has does not get that one again: with since 1200, a
// record at 1200 is left out and one at 1201 is sent.
void cmd_get_log(Cmd& c) {
  const std::uint64_t since = c.u64("since");
  // The matches are copied out inside with(), so the answer is made after the log has been let go.
  json::Array out = engine().fired_log.with([&](const std::deque<FiredPress>& log) {
    json::Array a;
    for (const FiredPress& p : log)
      if (p.ms > since) a.push_back(fired_press_value(p));
    return a;
  });
  c.answer().value(json::Value(std::move(out)));
}

void cmd_set_settings(Cmd& c) {
  const json::Value& patch = c.any("patch");
  // A refused patch is answered as an error of the call, an accepted one with the value
  // set_settings returns.
  json::Result<json::Value> after = set_settings(engine(), patch);
  if (!after) {
    c.answer().error(after.error());
    return;
  }
  c.answer().value(*after);
}

void cmd_pad_preset(Cmd& c) {
  const std::string name = c.text("name");
  c.answer().value(pad_preset(engine(), name));
}

}  // namespace tavrik::commands
