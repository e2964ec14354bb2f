/*
 * Ties the page server, the window and the command handler together around one GLib main loop.
 * `build` copies the builder's settings into a process-wide state, picks window or headless mode,
 * runs the setup hook and then starts the server; `run` enters the loop afterwards. Calls from the
 * page arrive in `dispatch`, which answers dialog and window calls itself and hands the others to
 * the registered handler. The program ends through `request_exit`, which queues `run_exit` on the
 * loop.
 */
#include "host/framework.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/env.h"
#include "host/loop.h"
#include "host/server.h"
#include "host/tasks.h"
#include "host/window.h"

namespace tavrik::host {
namespace {

// Process-wide framework state; never destroyed.
struct Framework {
  bool headless = true;
  bool dialogs = false;
  CommandHandler handler = nullptr;
  RunCallback on_event;
  AppContext ctx;
  // Set by the first exit request and never cleared.
  std::atomic<bool> exiting{false};
};

Framework& fw() {
  static Framework* f = new Framework;
  return *f;
}

// `getrandom` may give fewer bytes than asked, so the loop goes on from what it has. The 24 bytes
// become 48 hex digits, high half first: 0xA7 gives "a7".
std::string random_token() {
  unsigned char b[24];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

void headless_dialog(Call& call) {
  // No window: every dialog is cancelled.
  call.answer->json(call.cmd == "dialog:confirm" ? "false" : "null");
}

// With the dialog facility off, the "dialog:" commands fall through to the handler like other
// names.
void dispatch(Call call) {
  Framework& f = fw();
  if (f.dialogs && call.cmd.starts_with("dialog:") &&
      (call.cmd == "dialog:open" || call.cmd == "dialog:save" || call.cmd == "dialog:message" ||
       call.cmd == "dialog:confirm")) {
    if (f.headless)
      headless_dialog(call);
    else
      window::dialog(std::move(call));
    return;
  }
  if (call.cmd == "window:size" || call.cmd == "window:zoom") {
    // Headless there is no window: the page zooms itself.
    if (f.headless)
      call.answer->null();
    else
      window::host_call(std::move(call));
    return;
  }
  call.app = &app();
  // The handler gets the call by reference: when it returns false, the answer must still be in
  // place for the error below.
  if (f.handler && f.handler(call)) return;
  call.answer->error("Command " + call.cmd + " not found");
}

// GLib runs this from the loop, not inside the signal handler, so it may allocate and queue work.
// The source stays installed; a repeated signal finds the exit already requested.
gboolean on_signal(gpointer) {
  app().request_exit(0);
  return G_SOURCE_CONTINUE;
}

// How long the exit waits for the edits taken before it (a page's last save)
// to land. The largest save lands well under this on a machine whose every
// core is busy, and an edit that waits on a device gives it up sooner; what
// still runs past it does not keep the program from ending.
constexpr auto kEditsAtExit = std::chrono::milliseconds(5000);

gboolean run_exit(gpointer data) {
  int code = GPOINTER_TO_INT(data);
  Framework& f = fw();
  // No edit is taken after this: the loop runs no more.
  if (!wait_for_ordered_tasks(kEditsAtExit)) {
    std::fprintf(stderr, "[Tavrik] an edit had not landed after %lld ms; the program ends without it\n",
                 static_cast<long long>(kEditsAtExit.count()));
  }
  // Comes after the wait, so the callback sees the edits that landed in time.
  if (f.on_event) f.on_event(app(), RunEvent::Exit);
  std::fflush(stdout);
  std::fflush(stderr);
  // `_exit` skips static destructors and stdio flushing, hence the two flushes above.
  _exit(code);
}

}  // namespace

App& app() {
  static App* a = new App;
  return *a;
}

void App::emit(std::string_view event, std::string payload_json) {
  // The event name is copied because the view may be gone by the time the loop runs this.
  on_loop([ev = std::string(event), p = std::move(payload_json)] { server::broadcast(ev, p); });
}

void App::request_exit(int code) {
  // The first request wins: after `request_exit(0)`, a later `request_exit(3)` changes nothing.
  if (fw().exiting.exchange(true)) return;
  // Low priority: answers already queued (quit_app's among them) go out first.
  g_idle_add_full(G_PRIORITY_LOW, run_exit, GINT_TO_POINTER(code), nullptr);
}

void App::show_window(std::string_view label) {
  if (fw().headless) return;
  on_loop([l = std::string(label)] { window::show(l); });
}

bool App::headless() const { return fw().headless; }

Builder& Builder::dialogs() {
  dialogs_ = true;
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler h) {
  handler_ = h;
  return *this;
}

Builder& Builder::call_turns(CallTurns turn_of) {
  call_turns_ = turn_of;
  return *this;
}

Builder& Builder::page_hooks(PageHook opened, PageHook closed) {
  page_opened_ = opened;
  page_closed_ = closed;
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::optional<std::string> Builder::build(AppContext ctx) {
  Framework& f = fw();
  f.dialogs = dialogs_;
  f.handler = handler_;
  f.ctx = std::move(ctx);
  set_loop_thread();
  // Writing to a connection the other side has closed then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  auto headless_env = env_text("TAVRIK_HEADLESS");
  // Only the exact value "1" forces headless mode; "true" does not. Without a display variable the
  // mode is headless too.
  bool want_window = !(headless_env && *headless_env == "1") &&
                     (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"));
  // A window system that fails to start also leaves the program headless.
  f.headless = !(want_window && window::init());

  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);

  // Runs once the mode is known and before the server starts, so no page call reaches the handler
  // ahead of it.
  if (setup_) setup_(app());

  server::Config cfg;
  cfg.port = env_port("TAVRIK_UI_PORT", 0);
  auto tok = env_text("TAVRIK_UI_TOKEN");
  // A variable set to empty text counts as unset.
  cfg.token = tok && !tok->empty() ? *tok : random_token();
  cfg.assets = f.ctx.assets;
  cfg.dispatch = dispatch;
  cfg.turn_of = call_turns_;
  cfg.page_opened = page_opened_;
  cfg.page_closed = page_closed_;
  if (!f.headless) cfg.window_origin = window::kPageOrigin;
  // Copied here because `cfg` is moved into the server, while the addresses below still need the
  // token.
  std::string token = cfg.token;
  const Result<std::uint16_t> started = server::start(std::move(cfg));
  if (!started) return "page server: " + started.error();
  const std::uint16_t port = *started;

  std::string base = "http://127.0.0.1:" + std::to_string(port);
  if (f.headless) {
    std::fprintf(stderr, "[Tavrik] ui %s/#t=%s\n", base.c_str(), token.c_str());
    std::fflush(stderr);
  } else {
    window::serve_assets(f.ctx.assets, f.ctx.data_dir);
    for (const auto& w : f.ctx.windows) {
      std::string page = w.page == "/index.html" ? "/" : w.page;
      window::open(w, std::string(window::kPageOrigin) + page + "#t=" + token + "&p=" + std::to_string(port));
    }
  }
  return std::nullopt;
}

void Builder::run(RunCallback cb) {
  Framework& f = fw();
  // Stored before the loop starts, since `run_exit` reads it there.
  f.on_event = std::move(cb);
  if (f.on_event) f.on_event(app(), RunEvent::Ready);
  if (!f.headless) window::run();
  // The null context is GLib's default one, where the signal and exit sources are attached.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  _exit(0);
}

}  // namespace tavrik::host
