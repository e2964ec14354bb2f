#include "commands/dispatcher.h"

#include <exception>
#include <functional>
#include <string>

#include "commands/table.h"
#include "engine/reload_gate.h"
#include "engine/free_memory.h"
#include "host/tasks.h"
#include "model/memory_room.h"
#include "text/failure.h"

namespace tavrik::commands {
namespace {

// A command starts only while room is left under the process's limit on its
// address space (see memory_room.h): GLib ends the process when the page
// server finds none for itself. quit_app is never refused.
bool refused_for_room(const Command& c) { return c.name != "quit_app" && !address_space_has_room(); }

// Runs one command and makes sure it is answered: argument errors get the
// argument error text, anything thrown its own text.
void answer_body(const Command& c, Cmd& cmd) {
  try {
    if (c.body)
      c.body(cmd);
    else
      not_built(c, cmd);
  } catch (const ArgError& e) {
    cmd.answer().error(arg_error_text(c.name, e));
  } catch (const std::exception& e) {
    cmd.answer().error(failure_text(e));
  } catch (...) {
    cmd.answer().error("command " + std::string(c.name) + " failed");
  }
}

// A command about a song that the start's reload has not brought back yet
// waits for it, so that it is not answered as unknown.
void wait_for_its_song(const Command& c, const Cmd& cmd) {
  ReloadGate& gate = reload_gate();
  if (!gate.running()) return;
  for (const ArgDef& a : c.args()) {
    if (a.key != "hash" && a.key != "doc") continue;
    const json::Value* v = cmd.present(a.key);
    if (v && v->is_object()) v = v->as_object().find("hash");
    if (v && v->is_string()) gate.wait_for(v->as_string());
    return;
  }
}

// The command, waiting first for its song, between the marks by which free
// memory goes back after a burst. An error answer that itself finds no memory
// (its text, its JSON) leaves "out of memory", whose text needs none.
void run_counted(const Command& c, Cmd& cmd) noexcept {
  try {
    command_started();  // counted by its first step, which cannot fail
  } catch (...) {
  }
  try {
    wait_for_its_song(c, cmd);
    answer_body(c, cmd);
  } catch (...) {
    try {
      cmd.answer().error(std::string(kOutOfMemory));
    } catch (...) {
    }
  }
  try {
    command_ended();
  } catch (...) {
  }
}

bool runs_on_the_loop(const Command& c) { return c.run == Run::Inline || c.run == Run::Sync; }

// Edits go to the edits lane, in the order the loop takes them from every
// page and transport, so that a slow one (a large save with its fsync, a MIDI
// port that reopens, a wait for the start's reload) never holds the loop.
bool spawn(const Command& c, std::function<void()> task) {
  return c.run == Run::Edit ? host::spawn_ordered_task(std::move(task)) : host::spawn_task(std::move(task));
}

}  // namespace

bool invoke_handler(host::Call& call) {
  mark_arena_for_trim();  // the caller's thread read the message and keeps its memory
  const Command* c = find_command(call.cmd);
  if (!c) return false;
  if (refused_for_room(*c)) {
    host::end_idle_workers();  // their stacks are most of what a burst left
    call.answer->error(std::string(kOutOfMemory));
    return true;
  }
  if (runs_on_the_loop(*c)) {
    Cmd cmd(std::move(call));
    run_counted(*c, cmd);
    return true;
  }
  auto answer = call.answer;
  bool started = spawn(*c, [c, cmd = std::make_shared<Cmd>(std::move(call))] { run_counted(*c, *cmd); });
  if (!started) answer->error("unable to start a task for command " + std::string(c->name));
  return true;
}

}  // namespace tavrik::commands
