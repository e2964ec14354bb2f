// app_info, quit_app and open_path.
#include <filesystem>
#include <system_error>

#include "commands/table.h"
#include "engine/engine_state.h"
#include "host/env.h"
#include "host/process.h"
#include "host/version.h"
#include "link/link_socket.h"
#include "model/file_io.h"

namespace tavrik::commands {

namespace {
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif
}  // namespace

void cmd_app_info(Cmd& c) {
  // The folder setup chose, which the engine was built with.
  std::filesystem::path data_dir;
  // Without a published engine the folder stays empty and the command still answers. The shared
  // pointer keeps the engine alive while its path is copied.
  if (std::shared_ptr<EngineState> e = published_engine()) data_dir = e->data_dir;
  json::Object o;
  o.set("arch", kArch);
  // A Linux path is plain bytes and need not be UTF-8, which the JSON answer needs.
  o.set("dataDir", host::lossy_utf8(data_dir.native()));
  o.set("os", "linux");
  o.set("tcPort", link_port());
  o.set("version", std::string(app_version()));
  c.answer().value(json::Value(std::move(o)));
}

void cmd_quit_app(Cmd& c) {
  // The answer is given before the exit is requested, so that the page's call is not left open.
  c.answer().null();
  c.app().request_exit(0);
}

void cmd_open_path(Cmd& c) {
  std::string path = c.text("path");
  // Checked before any file call: the system reads a path only up to its first NUL, so another
  // file than the one named could be tested and opened.
  if (holds_nul(path)) {
    c.answer().value(json::Object{{"error", std::string(kNulInPath)}, {"ok", false}});
    return;
  }
  std::error_code ec;
  // With ec given, exists does not throw; a path whose status cannot be read also counts as not
  // existing.
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    c.answer().value(json::Object{{"error", "path does not exist"}, {"ok", false}});
    return;
  }
  // Absolute, so that the path can never read as an option of the opener.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) {
    c.answer().value(json::Object{{"error", ec.message()}, {"ok", false}});
    return;
  }
  c.answer().value(json::Object{{"ok", host::spawn_process({"xdg-open", abs.native()}).ok()}});
}

}  // namespace tavrik::commands
