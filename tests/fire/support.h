#pragma once
// A firing thread under test: a private engine, recorded outputs and the
// loop on its own thread with flags of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/engine_state.h"
#include "fire/firing.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace tavrik::test {

struct Event {
  enum Kind { Osc, Midi, Report, Fired } kind;
  double t = 0.0;  // engine seconds
  std::string text;  // "/address args" or "key on|off velocity"
  OscMessage osc;
  PressReportItem report;
  FiredPress fired;
};

class Recorder : public FireOutputs {
 public:
  explicit Recorder(EngineState& e) : e_(e) {}
  bool osc(const OscMessage& m) override {
    std::string text = m.address;
    for (const OscArg& a : m.args) text += " " + json::to_text(a.value);
    add(Event{Event::Osc, e_.engine_time(), text, m, {}, {}});
    return true;
  }
  void midi(std::string_view key, bool on, std::uint8_t velocity) override {
    add(Event{Event::Midi, e_.engine_time(),
              std::string(key) + (on ? " on " : " off ") + std::to_string(velocity), {}, {}, {}});
  }
  void side(FireSideItem item) override {
    if (auto* r = std::get_if<PressReportItem>(&item.item)) {
      add(Event{Event::Report, e_.engine_time(),
                std::string(r->on ? "on " : "off ") + r->key + " " + std::to_string(r->frame), {}, *r, {}});
    } else {
      FiredPress& p = std::get<FiredPress>(item.item);
      add(Event{Event::Fired, e_.engine_time(), p.label, {}, {}, p});
    }
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  std::vector<Event> of(Event::Kind k) {
    std::vector<Event> out;
    for (Event& e : events())
      if (e.kind == k) out.push_back(e);
    return out;
  }
  // Waits up to `ms` for `pred` over the events so far.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred(events())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred(events());
  }
  // Labels of the fired records so far.
  std::vector<std::string> fired_labels() {
    std::vector<std::string> out;
    for (const Event& e : of(Event::Fired)) out.push_back(e.fired.label);
    return out;
  }
  std::size_t count(Event::Kind k, const std::string& text) {
    std::size_t n = 0;
    for (const Event& e : events()) n += e.kind == k && e.text == text;
    return n;
  }

 private:
  void add(Event e) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(std::move(e));
  }
  EngineState& e_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

inline OscMessage msg(std::string address, std::vector<OscArg> args = {}) {
  return OscMessage{"127.0.0.1", std::move(address), std::move(args), 9};
}

// The action of one pad target.
inline std::shared_ptr<ScheduledPress> action(std::string pad, std::string key, std::uint32_t hold_ms,
                                              std::vector<OscMessage> press, std::vector<OscMessage> release = {}) {
  auto a = std::make_shared<ScheduledPress>();
  a->pad = pad;
  a->label = pad + " → T";
  a->key = std::move(key);
  a->holdMs = hold_ms;
  a->press = std::move(press);
  a->release = std::move(release);
  a->color = "#abcdef";
  return a;
}

// Presses around a start point `start` (in the schedule's frames at `fps`): one
// 100 ms before it, one on it and one half a second after it. Short holds with
// releases, so that the one before is not held over the start point.
inline std::vector<ScheduleEntry> presses_around(double start, double fps) {
  std::vector<ScheduleEntry> out;
  for (auto [name, offset_s] : {std::pair{"before", -0.1}, {"start", 0.0}, {"after", 0.5}}) {
    auto a = action(name, "", 20, {msg(std::string("/") + name)}, {msg("/up")});
    a->label = name;
    out.push_back({"song", a, start + offset_s * fps, start / fps + offset_s, false});
  }
  return out;
}

class FiringTest : public ::testing::Test {
 protected:
  void TearDown() override { stop_loop(); }

  void start_loop() {
    opts_.out = &rec;
    opts_.quit = &quit;
    opts_.ack = &ack;
    opts_.stop = &stop;
    opts_.passes = &passes;
    // As the program's firing thread: real-time priority where the system grants it.
    thread_ = std::thread([this] {
      raise_fire_priority();
      fire_loop(*engine, opts_);
    });
  }
  void stop_loop() {
    stop.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Waits (up to a limit a busy machine keeps) until the loop has made `n`
  // more passes, each of which has seen the state set before the call.
  bool wait_passes(std::uint64_t n) {
    const std::uint64_t until = passes.load() + n + 1;  // the pass under way may have read the old state
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (passes.load() < until) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void publish(std::vector<ScheduleEntry> entries, bool preview, double fps) {
    auto s = std::make_shared<ScheduleSnapshot>();
    s->entries = std::move(entries);
    s->preview = preview;
    s->fps = fps;
    engine->publish_schedule(std::move(s));
  }
  // The preview plays from `t` seconds, starting now.
  void play_preview(double t) {
    engine->preview.set(PreviewState{"song", t, engine->engine_time(), t, true, true, std::nullopt});
  }
  // Tollix linked, recording MIDI, its clock running from frame 0 now at `fps`.
  void run_show_clock(double fps) {
    engine->settings.with([](Settings& s) {
      s.arm = true;
      s.when = ArmWhen::Rec;
    });
    engine->tc.with([](TcState& tc) { tc.rec.armed = tc.rec.midi = true; });
    engine->link.with([](LinkStatus& l) { l.linked = true; });
    engine->clock.with([&](Clock& c) {
      c.fps = fps;
      c.running = true;
      c.anchor_time = engine->engine_time();
      c.anchor_pos = 0.0;
      c.updated_s = 1e12;  // always fresh
      c.src = "clock";
    });
  }
  double clock_frame() {
    double t = engine->engine_time();
    return engine->clock.with([&](const Clock& c) { return clock_position(c, t); });
  }

  TempDir dir;
  std::shared_ptr<EngineState> engine = std::make_shared<EngineState>(dir.path(), Settings{});
  Recorder rec{*engine};
  std::atomic<bool> quit{false}, ack{false}, stop{false};
  std::atomic<std::uint64_t> passes{0};

 private:
  FireLoopOptions opts_;
  std::thread thread_;
};

}  // namespace tavrik::test
