#include "resolume/learn.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/app_handle.h"
#include "engine/locked.h"
#include "host/env.h"
#include "host/threads.h"
#include "host/udp_socket.h"
#include "resolume/midi_in.h"
#include "resolume/shortcuts.h"
#include "resparam/learn_rules.h"
#include "text/port.h"
#include "text/unicode_case.h"

namespace tavrik::resolume {

namespace {

constexpr int kTestReceiveTimeoutMs = 100;
constexpr std::size_t kTestDatagramBytes = 256;
// A re-armed test input may find the previous generation's socket still bound
// for up to one receive time-out; it retries for a while longer than that.
constexpr int kBindRetryMs = 10;
constexpr int kBindPatienceMs = 1000;

struct LearnState {
  std::atomic<std::uint64_t> generation{0};
  // The generation that is armed, 0 when none is. Only a callback of that
  // generation takes it (compare-exchange), so a late one of an older arming
  // cannot disarm a newer one.
  std::atomic<std::uint64_t> armed_generation{0};
  std::mutex inputs_mutex;
  std::vector<std::unique_ptr<MidiInput>> inputs;
  std::uint64_t inputs_generation = 0;  // the arming that opened them
  Locked<std::string> last_skipped;
  OnceCell<std::shared_ptr<AppHandle>> app;
};

LearnState& state() {
  static auto* s = new LearnState;
  return *s;
}

void emit(std::string_view event, const json::Value& payload) {
  const std::shared_ptr<AppHandle>* app = state().app.get();
  if (!app || !*app) return;
  try {
    (*app)->emit(event, payload);
  } catch (...) {
  }
}

bool current(std::uint64_t generation) { return state().generation.load() == generation; }

bool armed(std::uint64_t generation) { return generation != 0 && state().armed_generation.load() == generation; }

// Ends the arming of `generation`; false when it was not the armed one.
bool take_arming(std::uint64_t generation) {
  std::uint64_t expected = generation;
  return generation != 0 && state().armed_generation.compare_exchange_strong(expected, 0);
}

void start_detached(std::function<void()> body) {
  if (std::optional<std::string> err = host::start_thread("", host::kDefaultStack, std::move(body)))
    std::fprintf(stderr, "[Tavrik] learning thread: %s\n", err->c_str());
}

std::shared_ptr<UdpSocket> bind_test_input(std::uint16_t port, std::uint64_t generation) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBindPatienceMs);
  for (;;) {
    if (auto s = UdpSocket::bind_ipv4("127.0.0.1", port)) return *s;
    if (errno != EADDRINUSE || !current(generation) || std::chrono::steady_clock::now() >= give_up) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBindRetryMs));
  }
}

void udp_midi_test_input(std::uint16_t port, std::uint64_t generation, int seconds) {
  std::shared_ptr<UdpSocket> socket = bind_test_input(port, generation);
  if (!socket) return;
  socket->set_receive_timeout_ms(kTestReceiveTimeoutMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, seconds));
  char buf[kTestDatagramBytes];
  while (armed(generation) && std::chrono::steady_clock::now() < deadline) {
    const long n = socket->receive(buf, sizeof buf, nullptr);
    if (n <= 0) continue;
    const std::optional<TestDatagram> d = parse_test_datagram(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!d) continue;
    const std::string name = host::lossy_utf8(d->port);
    const std::string_view midi = d->midi;
    on_learned_message(name, std::span(reinterpret_cast<const std::uint8_t*>(midi.data()), midi.size()), generation);
  }
}

void midi_learn_timeout_thread(int seconds, std::uint64_t generation) {
  std::this_thread::sleep_for(std::chrono::seconds(std::max(1, seconds)));
  end_learning_on_timeout(generation);
}

void close_inputs_of(std::uint64_t generation) {
  LearnState& s = state();
  std::vector<std::unique_ptr<MidiInput>> closing;
  {
    std::lock_guard lock(s.inputs_mutex);
    if (s.inputs_generation == generation) closing.swap(s.inputs);
  }
}

std::optional<std::uint16_t> test_input_port() {
  const std::optional<std::string> v = host::env_text("TAVRIK_TEST_MIDI_UDP");
  return v ? parse_port(*v) : std::nullopt;
}

json::Value arm(std::uint64_t generation) {
  LearnState& s = state();
  json::Array ports;
  std::vector<std::unique_ptr<MidiInput>> opened;
  for (const std::string& name : midi_in_ports()) {
    if (ascii_lower(name).find("tavrik") != std::string::npos) continue;  // the program's own ports
    auto input = open_midi_in(name, [name, generation](std::span<const std::uint8_t> bytes) {
      on_learned_message(name, bytes, generation);
    });
    if (!input) continue;
    opened.push_back(std::move(input));
    ports.push_back(name);
  }
  {
    std::lock_guard lock(s.inputs_mutex);
    if (current(generation)) {
      s.inputs = std::move(opened);
      s.inputs_generation = generation;
    }
  }
  if (std::optional<std::uint16_t> port = test_input_port()) {
    // Built in place: of a moved temporary, GCC 12 warns that it may be uninitialized.
    ports.emplace_back(std::string(kTestInputPortName));
    const std::uint16_t p = *port;
    start_detached([p, generation] { udp_midi_test_input(p, generation, kLearnSeconds); });
  }
  start_detached([generation] { midi_learn_timeout_thread(kLearnSeconds, generation); });
  const ActiveMidiPreset preset = read_midi_shortcuts();
  s.last_skipped.set(std::string());
  json::Array missing;
  for (const MidiShortcut& sc : preset.shortcuts) {
    if (sc.device.empty()) continue;
    bool heard = false;
    for (const json::Value& p : ports) heard = heard || port_names_match(p.as_string(), sc.device);
    bool listed = false;
    for (const json::Value& m : missing) listed = listed || m.as_string() == sc.device;
    if (!heard && !listed) missing.push_back(sc.device);
  }
  return json::Object{{"app", preset.app},
                      {"error", preset.error ? json::Value(*preset.error) : json::Value(nullptr)},
                      {"mapped", preset.shortcuts.size()},
                      {"missing", std::move(missing)},
                      {"on", true},
                      {"ports", std::move(ports)},
                      {"preset", preset.preset}};
}

}  // namespace

json::Value start_midi_learn(std::shared_ptr<AppHandle> app, bool on) {
  LearnState& s = state();
  if (app) s.app.set(std::move(app));
  const std::uint64_t generation = ++s.generation;
  close_learn_inputs();
  s.armed_generation.store(on ? generation : 0);
  if (!on) return json::Object{{"on", false}};
  return arm(generation);
}

void on_learned_message(const std::string& port, std::span<const std::uint8_t> bytes, std::uint64_t generation) {
  LearnState& s = state();
  if (!armed(generation)) return;
  // Filtered before the preset files are read: a controller's stream of
  // other messages must not cost file reads.
  const std::optional<MidiControl> control = midi_control(bytes);
  if (!control) return;
  const ActiveMidiPreset preset = read_midi_shortcuts();
  const LearnOutcome o = learn_control(*control, port, preset.shortcuts);
  if (o.msgs.empty() && !preset.shortcuts.empty()) {
    if (!armed(generation)) return;  // armed again while the preset was read
    const bool fresh = s.last_skipped.with([&](std::string& last) {
      if (last == o.name) return false;
      last = o.name;
      return true;
    });
    if (fresh) emit("midi-learn-skip", json::Object{{"name", o.name}, {"ui", o.mapped > 0}});
    return;
  }
  if (!take_arming(generation)) return;  // another control, a new arming or the time-out won
  emit("midi-learned", learn_result_value(o, *control, port, preset));
  // Never closed from inside an input's own callback; a closer that runs
  // after a new arming leaves that arming's inputs alone.
  start_detached([generation] { close_inputs_of(generation); });
}

void end_learning_on_timeout(std::uint64_t generation) {
  if (!take_arming(generation)) return;
  close_inputs_of(generation);
  emit("midi-learned", json::Object{{"timeout", true}});
}

std::uint64_t learn_generation() { return state().generation.load(); }

void close_learn_inputs() {
  LearnState& s = state();
  std::vector<std::unique_ptr<MidiInput>> closing;
  {
    std::lock_guard lock(s.inputs_mutex);
    closing.swap(s.inputs);
  }
}

}  // namespace tavrik::resolume
