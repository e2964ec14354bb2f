#pragma once
// What start-up and exit need of the engine, its workers and its threads.
// Each module fills in its own entries before the application is built (the
// start-up code puts them together: startup/engine_wiring.h); an empty entry
// means that part is not in the program, and its step is skipped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrik {
class AppHandle;
class UdpSocket;
}  // namespace tavrik

namespace tavrik::lifecycle {

struct Hooks {
  // ---- setup, called in this order on the loop thread ----
  // Reads "settings.json" (defaults when missing or invalid), migrates it,
  // builds the engine state with `data_dir` and the application handle and
  // publishes it.
  std::function<void(const std::filesystem::path& data_dir, std::shared_ptr<AppHandle> app)> build_engine;
  std::function<void()> open_midi_out;
  // Each creates its queue, stores the sending end and starts its thread.
  std::function<void()> start_analysis_worker;  // "tavrik-analysis" and "tavrik-short"
  std::function<void()> start_stems_worker;     // "tavrik-stems"
  // Takes the bound link socket (close-on-exec, 100 ms receive time-out) and
  // the hello text; stores the socket in its slot and starts "tavrik-link".
  std::function<void(std::shared_ptr<UdpSocket> socket, const std::string& hello)> start_link;
  std::function<void()> start_fire_side;        // "tavrik-fire-side"
  std::function<void()> start_fire;             // "tavrik-fire"
  std::function<void()> start_resolume_poller;  // "tavrik-resolume"
  std::function<void()> start_ui_clock;         // "tavrik-ui"
  // Reads the entries of the "songs" folder and registers each song that is a
  // document with an existing audio path; anything else is skipped silently.
  // All but the last opened song come back after setup, on a thread of their own.
  std::function<void(const std::vector<std::filesystem::path>& entries)> reload_songs;
  // Body of the unnamed thread that reads Resolume's shortcut presets.
  std::function<void()> scan_shortcut_presets;

  // ---- exit sequence ----
  std::function<void()> set_quit_flags;      // stems cancel, then fire quit
  std::function<bool()> fire_acknowledged;   // the fire thread released its holds
  std::function<void()> send_bye;            // {"t":"bye"} on the link socket, if any
  std::function<void()> close_midi_out;
};

// The process-wide table; never destroyed.
Hooks& hooks();

}  // namespace tavrik::lifecycle
