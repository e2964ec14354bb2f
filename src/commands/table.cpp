/*
 * Holds one constant table that ties each command name to its way of running, its arguments and
 * its body, and answers questions about it. Lookup by name goes through find_command, and
 * call_turn builds on that lookup to tell the host which turn a call takes. For a command without
 * a body, not_built walks the same argument list a body would read and then answers with an error.
 * Nothing here changes at run time, so there is no state to lock.
 */
#include "commands/table.h"

#include "commands/dispatcher.h"

namespace tavrik::commands {
namespace {

using A = Arg;

// Packs the argument definitions into the command's fixed array and records how many were given.
// The array holds five, which get_song_part and preview_set already fill; a sixth does not compile
// until args_storage grows. With fewer, the rest stay empty and args() leaves them out.
template <class... S>
constexpr Command row(std::string_view name, Run run, Body body, S... defs) {
  return Command{name, run, {defs...}, static_cast<std::uint8_t>(sizeof...(defs)), body};
}

constexpr ArgDef req(std::string_view key, Arg t) { return {key, t, false}; }
constexpr ArgDef opt(std::string_view key, Arg t) { return {key, t, true}; }

constexpr Run I = Run::Inline, S = Run::Sync, X = Run::Async, E = Run::Edit;

// Every command the page can call: its name, how it runs (inline or synchronous on
// the loop thread, as an asynchronous task, or on the edits lane), its arguments
// and its body.
constexpr Command kTable[] = {
    row("get_state", I, cmd_get_state),
    row("get_log", I, cmd_get_log, req("since", A::U64)),
    row("get_presses", I, cmd_get_presses, req("hash", A::Text), opt("parts", A::Bool)),
    row("resolume_watch", I, cmd_resolume_watch, req("on", A::Bool)),
    row("stems_status", I, cmd_stems_status, req("hash", A::Text)),
    row("midi_learn", I, cmd_midi_learn, req("on", A::Bool)),
    row("app_info", I, cmd_app_info),
    row("quit_app", S, cmd_quit_app),
    row("open_path", X, cmd_open_path, req("path", A::Text)),
    row("get_song", X, cmd_get_song, req("hash", A::Text), opt("parts", A::Bool)),
    row("get_song_part", X, cmd_get_song_part, req("hash", A::Text), req("stamp", A::U64), req("list", A::Text),
        req("first", A::U32), req("count", A::U32)),
    row("get_doc", X, cmd_get_doc, req("hash", A::Text), opt("parts", A::Bool)),
    row("save_song", E, cmd_save_song, req("doc", A::Record)),
    row("remove_song", E, cmd_remove_song, req("hash", A::Text)),
    row("open_files", X, cmd_open_files, req("paths", A::TextList)),
    row("export_song", X, cmd_export_song, req("hash", A::Text), req("path", A::Text)),
    row("import_pads", E, cmd_import_pads, req("hash", A::Text), req("path", A::Text)),
    row("read_tavrik", X, cmd_read_tavrik, req("path", A::Text)),
    row("preview_audio", X, cmd_preview_audio, req("hash", A::Text), opt("first", A::U32), opt("count", A::U32)),
    row("stem_audio", X, cmd_stem_audio, req("hash", A::Text), req("name", A::Text), opt("first", A::U32), opt("count", A::U32)),
    row("preview_set", S, cmd_preview_set, req("hash", A::Text), req("playing", A::Bool), req("t", A::Number),
        req("fire", A::Bool), opt("from", A::Number)),
    row("stems_make", S, cmd_stems_make, req("hash", A::Text)),
    row("set_settings", E, cmd_set_settings, req("patch", A::Any)),
    row("reanalyze", S, cmd_reanalyze, req("hash", A::Text)),
    row("test_target", X, cmd_test_target, req("target", A::Record), opt("flashMs", A::U32), opt("pad", A::Record)),
    row("pad_preset", S, cmd_pad_preset, req("name", A::Text)),
    row("resolume_refresh", X, cmd_resolume_refresh),
    row("resolume_comp", X, cmd_resolume_comp),
    row("resolume_prefs", X, cmd_resolume_prefs),
    row("resolume_params", X, cmd_resolume_params, req("node", A::Text)),
    row("recognize_osc", X, cmd_recognize_osc, req("address", A::Text)),
    row("midi_ports", X, cmd_midi_ports),
    row("midi_reach", X, cmd_midi_reach),
    row("res_check_start", X, cmd_res_check_start, opt("all", A::Bool)),
    row("res_check_status", X, cmd_res_check_status),
    row("res_check_stop", X, cmd_res_check_stop),
};

}  // namespace

std::span<const Command> command_table() { return kTable; }

// Compares names one by one and gives nullptr for an unknown name. The pointer leads into the
// constant table, so it stays valid for the life of the program.
const Command* find_command(std::string_view name) {
  for (const auto& c : kTable)
    if (c.name == name) return &c;
  return nullptr;
}

host::CallTurn call_turn(std::string_view name) {
  const Command* c = find_command(name);
  // An unknown name takes its turn now, as inline and synchronous commands do. resolume_refresh
  // does too, although its row says Async, and it is recognised by its body, so giving that row
  // another body would change its turn. Of the rest, save_song gives Edit and get_song gives
  // Other.
  if (!c || c->run == Run::Inline || c->run == Run::Sync || c->body == cmd_resolume_refresh) return host::CallTurn::Now;
  return c->run == Run::Edit ? host::CallTurn::Edit : host::CallTurn::Other;
}

std::string not_built_text(std::string_view name) {
  return "command " + std::string(name) + " is not available in this build";
}

void not_built(const Command& c, Cmd& cmd) {
  for (const ArgDef& a : c.args()) {
    // An optional argument that was not sent is skipped, because the readers below are those for
    // required arguments.
    if (a.optional && !cmd.present(a.key)) continue;
    // The values are thrown away; only the reading matters. There is no default case, so a new Arg
    // kind needs its own case here or it goes unread.
    switch (a.type) {
      case Arg::Text: (void)cmd.text(a.key); break;
      case Arg::Bool: (void)cmd.boolean(a.key); break;
      case Arg::U32: (void)cmd.u32(a.key); break;
      case Arg::U64: (void)cmd.u64(a.key); break;
      case Arg::Number: (void)cmd.number(a.key); break;
      case Arg::TextList: (void)cmd.texts(a.key); break;
      case Arg::Record:  // its reader comes with the command's body
      case Arg::Any: (void)cmd.any(a.key); break;
    }
  }
  cmd.answer().error(not_built_text(c.name));
}

}  // namespace tavrik::commands
