/*
 * Takes the process from its command line to the application's main loop. Help, version and usage
 * errors end first, then the console modes, and only a start that wants the window reaches the two
 * guards. The port guard comes before the data folder is made, and the folder's lock before the
 * engine hooks are filled in. The hooks must be in place before the builder is built, because
 * setup_hook skips the entries it finds empty.
 */
#include "startup/app_main.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/preview_pages.h"
#include "engine/free_memory.h"
#include "host/framework.h"
#include "host/process.h"
#include "host/threads.h"
#include "host/version.h"
#include "startup/console.h"
#include "startup/data_paths.h"
#include "startup/diag_hooks.h"
#include "startup/engine_wiring.h"
#include "startup/identity.h"
#include "startup/instance_guard.h"
#include "startup/setup.h"

namespace tavrik::startup {
namespace {

// _exit runs no static destructors or exit handlers, so threads still running keep their objects;
// it does not flush stdio either, hence the two flushes.
[[noreturn]] void end(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  end(101);
}

// Gives nothing when the table has no "/index.html". The context keeps a pointer to the table, so
// the table must outlive it.
std::optional<host::AppContext> app_context(const host::AssetTable& assets) {
  if (!assets.find("/index.html")) return std::nullopt;
  host::AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = std::string(app_version());
  ctx.identifier = kIdentifier;
  host::WindowConfig w;
  w.label = "main";
  w.title = kProductName;
  w.page = "/index.html";
  w.width = 1480;
  w.height = 920;
  w.min_width = 880;
  w.min_height = 560;
  w.icon = "/logo.svg";
  ctx.windows.push_back(w);
  ctx.assets = &assets;
  ctx.data_dir = resolve_data_dir().string();
  return ctx;
}

// Help, version and usage errors end here, before anything starts.
Mode print_and_end_if_asked(const std::vector<std::string>& args) {
  const Result<Mode> run = command_mode(args);
  if (!run) {
    std::fputs(usage_error_text(run.error()).c_str(), stderr);
    end(2);
  }
  if (*run == Mode::Help) {
    std::fputs(usage_text(), stdout);
    end(0);
  }
  if (*run == Mode::Version) {
    std::printf("%s %.*s\n", kProductName, static_cast<int>(app_version().size()), app_version().data());
    end(0);
  }
  return *run;
}

}  // namespace

void app_main(int argc, char** argv, const host::AssetTable& assets) {
  configure_allocator();
  host::raise_file_limit();
  std::vector<std::string> args(argv, argv + argc);
  const Mode mode = print_and_end_if_asked(args);
  // Must come before the two modes: it fills in their runners, and without a runner each mode
  // returns 2.
  register_diagnostics();
  if (mode == Mode::Selftest) end(selftest_mode());
  if (mode == Mode::ResolumeCheck) {
    // The check gets only what follows its switch: "tavrik --resolume-check r.txt --all" passes
    // {"r.txt", "--all"}.
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i] == "--resolume-check") end(resolume_check_mode({args.begin() + static_cast<long>(i) + 1, args.end()}));
  }

  if (single_instance_guard(lock_port()) == Guard::OtherAnswered) end(0);
  // A second program on the folder would write its stale settings and songs over the first's.
  const std::filesystem::path data_dir = prepare_data_dir();
  // Catches what the port guard lets through, such as two programs with different TAVRIK_LOCK_PORT
  // values on one folder. Unlocked goes on like Held.
  if (lock_data_dir(data_dir) == DataDirLock::HeldByAnother) {
    std::fprintf(stderr, "[Tavrik] another Tavrik is using the data folder %s: this one ends without changing it\n",
                 data_dir.c_str());
    end(1);
  }

  lifecycle::register_engine_hooks(lifecycle::hooks());
  host::Builder builder;
  builder.dialogs().invoke_handler(commands::invoke_handler).call_turns(commands::call_turn).setup(setup_hook);
  builder.page_hooks(commands::page_opened, commands::page_closed);

  std::optional<host::AppContext> ctx;
  // The stack is 8 x 1,048,576 = 8,388,608 bytes. The wait makes it sound to fill ctx by
  // reference.
  if (std::optional<std::string> err =
          host::run_thread_and_wait("tavrik-context", 8u << 20, [&] { ctx = app_context(assets); }))
    fatal("unable to create thread with 8MiB stack: " + *err);
  if (!ctx) {
    std::fprintf(stderr, "[Tavrik] the application context could not be created\n");
    end(101);
  }

  if (auto e = builder.build(std::move(*ctx))) fatal("error while building Tavrik: " + *e);
  builder.run(on_exit);
}

}  // namespace tavrik::startup
