#pragma once
// The command table: every command name of the program, how it runs, its
// arguments in reading order, and its body.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/command.h"

namespace tavrik::commands {

// Inline and Sync run on the loop thread, Async as a task of the pool, Edit on
// the edits lane: changes of the song library and the settings, which take
// effect in the order they came and never wait behind long calls.
enum class Run : std::uint8_t { Inline, Sync, Async, Edit };
enum class Arg : std::uint8_t { Text, Bool, U32, U64, Number, TextList, Record, Any };

struct ArgDef {
  std::string_view key;
  Arg type;
  bool optional = false;
};

// A body reads its own arguments with Cmd's readers, in the order of `args`,
// and answers once. nullptr: the command is not in this build.
using Body = void (*)(Cmd& cmd);

struct Command {
  std::string_view name;
  Run run;
  std::array<ArgDef, 5> args_storage;
  std::uint8_t nargs;
  Body body;
  std::span<const ArgDef> args() const { return {args_storage.data(), nargs}; }
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The answer of a command that is not in this build: its arguments are read
// as the table gives them, then the call is rejected.
void not_built(const Command& c, Cmd& cmd);
std::string not_built_text(std::string_view name);

// Bodies of the commands built with the application framework.
void cmd_app_info(Cmd& c);
void cmd_quit_app(Cmd& c);
void cmd_open_path(Cmd& c);

// The song library's command.
void cmd_reanalyze(Cmd& c);

// Song, pads file, audio and preview commands, and the test press.
void cmd_open_files(Cmd& c);
void cmd_get_song(Cmd& c);
void cmd_get_song_part(Cmd& c);
void cmd_get_doc(Cmd& c);
void cmd_save_song(Cmd& c);
void cmd_remove_song(Cmd& c);
void cmd_export_song(Cmd& c);
void cmd_import_pads(Cmd& c);
void cmd_read_tavrik(Cmd& c);
void cmd_preview_audio(Cmd& c);
void cmd_preview_set(Cmd& c);
void cmd_test_target(Cmd& c);
void cmd_get_presses(Cmd& c);
// get_presses, or get_doc when `with_doc`, with "parts": the long press lists apart, for get_song_part.
void answer_presses_in_parts(Cmd& c, const std::string& hash, bool with_doc);

// Engine status, fired log, settings and pad presets.
void cmd_get_state(Cmd& c);
void cmd_get_log(Cmd& c);
void cmd_set_settings(Cmd& c);
void cmd_pad_preset(Cmd& c);

// Resolume and MIDI commands.
void cmd_resolume_watch(Cmd& c);
void cmd_midi_learn(Cmd& c);
void cmd_resolume_refresh(Cmd& c);
void cmd_resolume_comp(Cmd& c);
void cmd_resolume_prefs(Cmd& c);
void cmd_resolume_params(Cmd& c);
void cmd_recognize_osc(Cmd& c);
void cmd_midi_ports(Cmd& c);
void cmd_midi_reach(Cmd& c);

// The Resolume check run as a child process.
void cmd_res_check_start(Cmd& c);
void cmd_res_check_status(Cmd& c);
void cmd_res_check_stop(Cmd& c);

// Stems status, separation requests and stem audio.
void cmd_stems_status(Cmd& c);
void cmd_stems_make(Cmd& c);
void cmd_stem_audio(Cmd& c);

}  // namespace tavrik::commands
