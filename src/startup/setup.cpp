/*
 * Brings the application up inside the framework and takes it down at exit. setup_hook prepares
 * the data folder, builds the engine, starts what works on it, and reports "ready" last. Its steps
 * go through the shared hook table, where an empty entry means that the step is skipped. on_exit
 * uses the same table to stop firing before it says goodbye on the link.
 */
#include "startup/setup.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/app_handle.h"
#include "engine/engine_hooks.h"
#include "host/app.h"
#include "host/env.h"
#include "host/file_write.h"
#include "host/paths.h"
#include "host/threads.h"
#include "host/udp_socket.h"
#include "host/version.h"
#include "json/write.h"
#include "startup/data_paths.h"
#include "startup/identity.h"
#include "startup/instance_guard.h"

namespace tavrik::startup {
namespace {

// The engine's view of the framework's application handle.
class HostAppHandle final : public AppHandle {
 public:
  // Keeps a reference only, so the framework's App has to outlive this handle.
  explicit HostAppHandle(host::App& app) : app_(app) {}
  void emit(std::string_view event, const json::Value& payload) override { app_.emit(event, json::to_text(payload)); }
  // The payload is JSON text already and is passed on as it is, whereas emit has to write its
  // value out first.
  void emit_text(std::string_view event, std::string payload_json) override { app_.emit(event, std::move(payload_json)); }
  void show_main_window() override { app_.show_window("main"); }

 private:
  host::App& app_;
};

// UDP on 127.0.0.1, a port chosen by the system, 100 ms receive time-out.
Result<std::shared_ptr<UdpSocket>> bind_link_socket() {
  Result<std::shared_ptr<UdpSocket>> s = UdpSocket::bind_ipv4("127.0.0.1", 0);
  if (s) (*s)->set_receive_timeout_ms(100);
  return s;
}

void reload_songs(const std::filesystem::path& dir) {
  auto& reload = lifecycle::hooks().reload_songs;
  if (!reload) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir / "songs", ec), end;
  // A missing "songs" folder ends here without a call; an existing empty one still calls reload
  // with an empty list.
  if (ec) return;
  std::vector<std::filesystem::path> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // The entries come in the directory's order, which is unspecified. If the listing fails midway,
  // those found so far are still passed on.
  reload(entries);
}

}  // namespace

std::string hello_text() {
  json::Object o{{"app", kProductName}, {"t", "hello"}, {"ver", std::string(app_version())}};
  return json::to_text(json::Value(std::move(o)));
}

void setup_hook(host::App& app) {
  lifecycle::Hooks& h = lifecycle::hooks();
  // Data directory; a failure to create it is left to later reads and writes.
  std::filesystem::path dir = prepare_data_dir();
  if (std::optional<std::string> why = data_dir_unwritable(dir))
    std::fprintf(stderr, "[Tavrik] the data folder %s takes no changes (%s): settings and songs will not be kept\n",
                 dir.c_str(), why->c_str());
  // Before this process writes anything: what a killed write left must never
  // be read as a stored file.
  for (const char* folder : {"", "songs", "analyses"}) remove_stale_temporaries(dir / folder);

  // Settings, the engine state and its publication.
  if (h.build_engine) h.build_engine(dir, std::make_shared<HostAppHandle>(app));
  // The starts from here on need the engine: the stems worker does not start without a published
  // one, and the link thread is handed a reference to it.
  if (h.open_midi_out) h.open_midi_out();
  if (h.start_analysis_worker) h.start_analysis_worker();
  if (h.start_stems_worker) h.start_stems_worker();

  // A failed bind costs only the link; set-up goes on without it.
  Result<std::shared_ptr<UdpSocket>> link = bind_link_socket();
  if (!link) {
    std::fprintf(stderr, "[Tavrik] link socket: %s\n", link.error().c_str());
  } else if (h.start_link) {
    h.start_link(std::move(*link), hello_text());
  }

  if (h.start_fire_side) h.start_fire_side();
  if (h.start_fire) h.start_fire();
  if (h.start_resolume_poller) h.start_resolume_poller();
  if (h.start_ui_clock) h.start_ui_clock();

  // From here on a second start can bring this window to the front.
  publish_app_handle(&app);
  reload_songs(dir);

  if (h.scan_shortcut_presets) {
    // Has its own thread so that set-up does not wait for the scan. The returned text is the
    // error, and nothing means that it started.
    if (std::optional<std::string> terr = host::start_thread("", host::kLongLivedStack, h.scan_shortcut_presets)) {
      std::fprintf(stderr, "failed to spawn thread: %s\n", terr->c_str());
      std::fflush(stderr);
      _exit(101);
    }
  }
  app.emit("ready", "true");
}

void on_exit(host::App&, host::RunEvent ev) {
  if (ev != host::RunEvent::Exit) return;
  lifecycle::Hooks& h = lifecycle::hooks();
  if (h.set_quit_flags) h.set_quit_flags();
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  // A missing hook counts as not acknowledged, so the wait below then runs its full time.
  auto acked = [&] { return h.fire_acknowledged && h.fire_acknowledged(); };
  if (!acked()) {
    // Looks every 2 ms for at most about 300 ms, so a firing side that does not answer cannot hold
    // up the exit. The steady clock is not moved by changes of the system time.
    while (clock::now() - start < std::chrono::milliseconds(300)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (acked()) break;
    }
  }
  // Passes in either case, which makes the longest wait before the goodbye about 320 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (h.send_bye) h.send_bye();
  if (h.close_midi_out) h.close_midi_out();
}

}  // namespace tavrik::startup
