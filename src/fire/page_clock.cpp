/*
 * Tells the page what changed in the engine, by polling. Each pass looks at the clock, the fired
 * log and the status in that order, and compares them with what PageClockState remembers of
 * earlier passes. That state lives in the loop of ui_clock_thread and is used by no other thread,
 * so it has no lock.
 */
#include "fire/page_clock.h"


#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "fire/fire_side.h"
#include "host/threads.h"
#include "json/write.h"

namespace tavrik {

std::string clock_payload(double at, const std::optional<std::string>& folder, double fps, double pos, bool running) {
  std::string out = "{\"at\":";
  json::write_f64(out, at);
  out += ",\"folder\":";
  if (folder)
    json::write_string(out, *folder);
  else
    out += "null";
  out += ",\"fps\":";
  json::write_f64(out, fps);
  out += ",\"pos\":";
  json::write_f64(out, pos);
  out += running ? ",\"running\":true}" : ",\"running\":false}";
  return out;
}

// Works on a copy, so the snapshot that is sent to the page keeps the erased fields.
std::string status_comparison_text(const json::Value& status) {
  if (!status.is_object()) return json::to_text(status);
  json::Value copy = status;
  json::Object& o = copy.as_object();
  o.erase("clock");
  o.erase("fired");
  if (json::Value* link = o.find("link"); link && link->is_object()) link->as_object().erase("ageMs");
  return json::to_text(copy);
}

void page_clock_pass(EngineState& engine, PageClockState& st, StatusFn status) {
  AppHandle* app = engine.app_handle();
  const double now = engine.engine_time();

  bool running = false;
  double pos = 0.0, fps = 0.0;
  std::optional<std::string> folder;
  engine.clock.with([&](const Clock& c) {
    // A clock not updated for more than 0.6 s counts as stopped even if it is marked running: at
    // 10.0, an update at 9.5 still runs and one at 9.3 does not.
    running = c.running && now - c.updated_s <= 0.6;
    pos = clock_position(c, now);
    fps = c.fps;
    folder = c.folder;
  });
  // A start or stop goes out on the pass that sees it; a running clock goes out on every second
  // pass, about 10 times a second. `passes` is raised further down, so here it counts the earlier
  // passes.
  if (running != st.was_running || (running && st.passes % 2 == 1)) {
    if (app) app->emit_text("clock", clock_payload(now, folder, fps, pos, running));
  }
  st.was_running = running;

  std::vector<FiredPress> fresh;
  engine.fired_log.with([&](const std::deque<FiredPress>& log) {
    ++st.passes;
    for (const FiredPress& p : log)
      if (p.seq > st.last_fired_seq) fresh.push_back(p);
  });
  if (!fresh.empty()) {
    // Relies on the log being in rising sequence order, so that the last new record carries the
    // highest number.
    st.last_fired_seq = fresh.back().seq;
    std::string text = "[";
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (i) text += ',';
      write_fired_press(text, fresh[i]);
    }
    text += ']';
    if (app) app->emit_text("fired", std::move(text));
  }

  // The flag is read and cleared in one step before the status is taken, so a change made
  // meanwhile sets it again for the next pass. The one-second check also catches changes that did
  // not set the flag.
  bool changed = engine.state_changed.exchange(false);
  auto mono = std::chrono::steady_clock::now();
  if (changed || mono - st.last_state_time > std::chrono::seconds(1)) {
    st.last_state_time = mono;
    json::Value snapshot = status(engine);
    std::string cmp = status_comparison_text(snapshot);
    if (cmp != st.last_state_text) {
      if (app) app->emit("tavrik-state", snapshot);
      st.last_state_text = std::move(cmp);
    }
  }
}

// Never returns; the shared pointer keeps the engine alive for the thread.
void ui_clock_thread(std::shared_ptr<EngineState> engine, StatusFn status) {
  PageClockState st(std::chrono::steady_clock::now());
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    page_clock_pass(*engine, st, status);
  }
}

bool start_ui_clock(std::shared_ptr<EngineState> engine, StatusFn status) {
  return host::start_long_lived("tavrik-ui", [engine, status] { ui_clock_thread(engine, status); });
}

}  // namespace tavrik
