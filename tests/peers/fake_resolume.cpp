/*
 * Builds a composition document as JSON and serves it over HTTP on loopback, while a UDP socket
 * takes OSC messages that change it. One background thread runs the HTTP server and another polls
 * the socket; both meet the test's own calls in the state object, which fake_mutex guards. A read
 * of the composition or of one parameter first takes the waiting datagrams, then turns the state
 * into text. Stopping wakes held answers, then ends the HTTP server, the OSC thread and the socket
 * in that order.
 */
#include "peers/fake_resolume.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "json/write.h"
#include "peers/fake_resolume_state.h"

namespace tavrik::test {

namespace {

// Shared by all fakes of the process, so no two generated parameters have the same id. Layers use
// their own small number as id, far below this start.
std::atomic<std::int64_t> g_next_id{1'000'000'000'000};

std::int64_t fresh_id() { return g_next_id++; }

// Adds id, valuetype and value to whatever members the caller passes in extra, such as min and max
// or options. An id together with a valuetype is what the state's collect looks for when it
// indexes nodes.
json::Value param(std::string_view type, json::Value value, json::Object extra = {}) {
  json::Object o = std::move(extra);
  o.set("id", fresh_id());
  o.set("valuetype", std::string(type));
  o.set("value", std::move(value));
  return o;
}

json::Value range(double value, double min, double max) {
  return param("ParamRange", value, json::Object{{"min", min}, {"max", max}});
}

json::Value choice(std::string value, json::Array options) {
  return param("ParamChoice", std::move(value), json::Object{{"options", std::move(options)}});
}

json::Value state(std::string value) {
  return param("ParamState", std::move(value),
               json::Object{{"options", json::Array{"Empty", "Disconnected", "Previewing", "Connected",
                                                    "Connected & previewing"}}});
}

// The name decides the parameters: "Transform" gets a position and a scale, and every other name
// gets a single Amount.
json::Value effect(std::string_view name, bool bypassed) {
  json::Object params;
  if (name == "Transform") {
    params.set("Position X", range(0, -16384, 16384));
    params.set("Scale", range(100, 0, 1000));
  } else {
    params.set("Amount", range(0.2, 0, 1));
  }
  return json::Object{{"id", fresh_id()},
                      {"name", std::string(name)},
                      {"display_name", std::string(name)},
                      {"bypassed", param("ParamBoolean", bypassed)},
                      {"mixer", json::Object{{"Blend Mode", choice("Alpha", json::Array{"Alpha", "Add"})},
                                             {"Opacity", range(1, 0, 1)}}},
                      {"params", std::move(params)}};
}

bool listed(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& list, std::uint32_t l, std::uint32_t c) {
  for (const auto& [a, b] : list)
    if (a == l && b == c) return true;
  return false;
}

// Layer and clip count from 1. A slot listed as both empty and connected comes out Empty, and one
// listed as both piano and toggle comes out Piano. An empty slot keeps its id, its connected state
// and its selected flag, but has a blank name and neither transport nor video.
json::Value clip(const FakeComposition& c, std::uint32_t l, std::uint32_t k) {
  const bool empty = listed(c.empty, l, k);
  const std::string st = empty ? "Empty" : listed(c.connected, l, k) ? "Connected" : "Disconnected";
  json::Object o{{"id", fresh_id()},
                 {"name", param("ParamString", empty ? "" : "Clip " + std::to_string(l) + "." + std::to_string(k))},
                 {"connected", state(st)},
                 {"selected", param("ParamBoolean", false)},
                 {"triggerstyle", choice(listed(c.piano, l, k)    ? "Piano"
                                        : listed(c.toggle, l, k) ? "Toggle"
                                                                 : "Normal",
                                        json::Array{"Normal", "Toggle", "Piano"})}};
  if (!empty) {
    o.set("transport", json::Object{{"position", range(0, 0, 1)},
                                    {"controls", json::Object{{"playmode", choice("Loop", json::Array{"Loop", "Bounce"})},
                                                              {"speed", range(1, 0, 10)}}}});
    o.set("video", json::Object{{"opacity", range(1, 0, 1)}, {"effects", json::Array{}}});
  }
  return o;
}

json::Value layer(const FakeComposition& c, std::uint32_t l) {
  json::Array clips, effects;
  for (std::uint32_t k = 1; k <= c.clips; ++k) clips.push_back(clip(c, l, k));
  // With effect_layers 2 and effects_per_layer 3, layers 1 and 2 each get Blur, Blur, Transform
  // and layer 3 gets none.
  const std::uint32_t n_effects = l <= c.effect_layers ? c.effects_per_layer : 0;
  for (std::uint32_t e = 0; e < n_effects; ++e) effects.push_back(effect(e % 3 == 2 ? "Transform" : "Blur", c.effects_bypassed));
  // The layer's number is its id, so the id 1 inside each group refers to the first layer.
  return json::Object{{"id", static_cast<std::int64_t>(l)},
                      {"name", param("ParamString", l == 1 ? "Layer #" : "")},
                      {"bypassed", param("ParamBoolean", false)},
                      {"master", range(1, 0, 1)},
                      {"video", json::Object{{"opacity", range(1, 0, 1)}, {"effects", std::move(effects)}}},
                      {"clips", std::move(clips)}};
}

}  // namespace

// Each call draws new parameter ids, so two documents built from the same settings differ in them,
// and a parameter id read from one must not be looked up in the other.
json::Value resolume_composition(const FakeComposition& c) {
  json::Array layers, columns, decks, groups;
  for (std::uint32_t l = 1; l <= c.layers; ++l) layers.push_back(layer(c, l));
  for (std::uint32_t k = 1; k <= c.columns; ++k)
    columns.push_back(json::Object{{"id", fresh_id()},
                                   {"name", param("ParamString", "Column #")},
                                   {"connected", state("Disconnected")},
                                   {"selected", param("ParamBoolean", false)}});
  // The first deck starts selected; stepping to the next or previous deck needs a selected one to
  // start from.
  for (std::uint32_t d = 1; d <= c.decks; ++d)
    decks.push_back(json::Object{{"id", fresh_id()},
                                 {"name", param("ParamString", "Deck " + std::to_string(d))},
                                 {"selected", param("ParamBoolean", d == 1)}});
  for (std::uint32_t g = 1; g <= c.groups; ++g)
    groups.push_back(json::Object{{"id", fresh_id()},
                                  {"name", param("ParamString", "")},
                                  {"layers", json::Array{json::Object{{"id", 1}}}},
                                  {"columns", json::Array{json::Object{{"name", param("ParamString", "Drop #")}}}},
                                  {"bypassed", param("ParamBoolean", false)},
                                  {"video", json::Object{{"effects", json::Array{effect("Blur", c.effects_bypassed)}}}}});
  return json::Object{
      {"name", param("ParamString", c.name)},
      {"master", range(1, 0, 1)},
      {"speed", range(1, 0, 10)},
      {"layers", std::move(layers)},
      {"columns", std::move(columns)},
      {"decks", std::move(decks)},
      {"layergroups", std::move(groups)},
      {"video", json::Object{{"effects", json::Array{effect("Transform", c.effects_bypassed)}}}},
      {"tempocontroller",
       json::Object{{"tempo", range(c.tempo, 20, 500)},
                    {"resync", param("ParamEvent", false)},
                    {"tempo_tap", param("ParamEvent", false)}}},
  };
}

// Shared by the HTTP handlers, the OSC thread and the test's thread. fake_mutex guards state,
// fault, slow_ms, requests, stopped and received. The ports and osc_fd are set during construction
// and keep their values afterwards.
struct FakeResolume::Impl {
  httplib::Server server;
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex fake_mutex;
  std::condition_variable fault_changed;  // ends the wait of held answers
  FakeState state;
  FakeFault fault = FakeFault::None;
  int slow_ms = 0;
  int requests = 0;
  bool stopped = false;
  std::vector<std::string> received;
  int osc_fd = -1;
  std::uint16_t osc_port = 0;
  std::thread osc_thread;
  // Atomic because osc_loop reads it without taking a mutex.
  std::atomic<bool> osc_quit{false};
  // Held while datagrams are taken, so that they apply in the order they came.
  std::mutex osc_take_mutex;

  void open_osc();
  void osc_loop();
  void take_waiting_osc();
};

// The port in the address stays 0, so the system picks a free one and getsockname tells which. The
// thread starts last because its loop polls osc_fd.
void FakeResolume::Impl::open_osc() {
  osc_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(osc_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(osc_fd, reinterpret_cast<sockaddr*>(&a), &len);
  osc_port = ntohs(a.sin_port);
  osc_thread = std::thread([this] { osc_loop(); });
}

void FakeResolume::Impl::osc_loop() {
  while (!osc_quit.load()) {
    // The 50 ms limit brings the loop back to osc_quit when nothing arrives, so a quiet socket
    // delays stop by about that much at most.
    pollfd p{osc_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) take_waiting_osc();
  }
}

// Also run before every answer: a message sent before a read shows in it,
// however late the OSC thread is scheduled, as with Resolume.
void FakeResolume::Impl::take_waiting_osc() {
  // fake_mutex is taken inside this lock, so a caller must not hold fake_mutex already, or two
  // threads could wait for each other.
  std::lock_guard take(osc_take_mutex);
  // Larger than the biggest UDP payload, so no datagram is cut short.
  std::vector<char> buf(65536);
  for (;;) {
    // Without waiting, recv returns -1 once the queue is empty, which ends the loop.
    const ssize_t n = ::recv(osc_fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) return;
    const char* path = lo_get_path(buf.data(), n);
    int result = 0;
    lo_message m = lo_message_deserialise(buf.data(), static_cast<std::size_t>(n), &result);
    if (!m || !path) continue;
    // Only the first argument counts. One of another type, such as a string, or none at all leaves
    // this empty: the address is still recorded, but apply_osc changes nothing.
    std::optional<double> value;
    if (lo_message_get_argc(m) > 0) {
      lo_arg* a = lo_message_get_argv(m)[0];
      switch (lo_message_get_types(m)[0]) {
        case LO_INT32: value = a->i; break;
        case LO_FLOAT: value = a->f; break;
        case LO_DOUBLE: value = a->d; break;
        case LO_INT64: value = static_cast<double>(a->h); break;
        case LO_TRUE: value = 1.0; break;
        case LO_FALSE: value = 0.0; break;
        default: break;
      }
    }
    {
      // One lock covers both steps, so a test that finds the address in received() also finds its
      // effect in the state.
      std::lock_guard lock(fake_mutex);
      received.emplace_back(path);
      state.apply_osc(path, value);
    }
    lo_message_free(m);
  }
}

// Loads the default composition and registers the handlers before the server thread starts, then
// waits until the server runs, so a test can connect as soon as construction ends.
FakeResolume::FakeResolume() : impl_(std::make_unique<Impl>()) {
  impl_->state.load(resolume_composition(FakeComposition{}));
  impl_->server.Get("/api/v1/composition", [this](const httplib::Request&, httplib::Response& res) {
    impl_->take_waiting_osc();
    // The fault is copied under the lock and acted on after its release, so a slow answer holds up
    // neither the OSC thread nor the test's calls.
    FakeFault fault;
    int slow_ms;
    {
      std::lock_guard lock(impl_->fake_mutex);
      // Counted before the fault is looked at, so requests answered with an error count too.
      ++impl_->requests;
      fault = impl_->fault;
      slow_ms = impl_->slow_ms;
    }
    // Goes on to the normal answer below, whose text is made after the sleep and so shows changes
    // that came meanwhile.
    if (fault == FakeFault::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    if (fault == FakeFault::Held) {
      // A blank now and then, which JSON allows before the document, keeps a
      // reader's time-out between bytes from ending the answer.
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        // httplib calls this provider repeatedly, after the handler has returned, until done or a
        // false result. Each call waits up to 300 ms: on time-out it sends one blank and leaves
        // the next wait to the next call; once released it sends the document and finishes.
        std::unique_lock lock(impl_->fake_mutex);
        const bool released = impl_->fault_changed.wait_for(
            lock, std::chrono::milliseconds(300), [&] { return impl_->fault != FakeFault::Held || impl_->stopped; });
        if (!released) return sink.write(" ", 1);
        const std::string body = impl_->state.composition_text();
        // The text is already a copy, so the lock need not be held while a slow reader takes it.
        lock.unlock();
        if (!sink.write(body.data(), body.size())) return false;
        sink.done();
        return true;
      });
      return;
    }
    if (fault == FakeFault::Status503 || fault == FakeFault::Status500) {
      res.status = fault == FakeFault::Status503 ? 503 : 500;
      res.set_content("busy", "text/plain");
      return;
    }
    std::string body;
    if (fault == FakeFault::NotJson) {
      // Status and content type stay those of a good answer, so a reader notices only when it
      // parses the body.
      body = "<html>not json</html>";
    } else {
      std::lock_guard lock(impl_->fake_mutex);
      body = impl_->state.composition_text();
    }
    res.set_content(body, "application/json");
  });
  impl_->server.Get("/api/v1/product", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"Arena","major":7,"minor":22,"micro":3,"revision":12345})", "application/json");
  });
  impl_->server.Get(R"(/api/v1/parameter/by-id/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->take_waiting_osc();
    // Stays empty for an unknown id as well as for by_id_error, so both give the same 404. The
    // faults of set_fault do not touch this path.
    std::optional<std::string> body;
    {
      std::lock_guard lock(impl_->fake_mutex);
      if (!impl_->state.faults().by_id_error) body = impl_->state.node_text(std::stoull(req.matches[1].str()));
    }
    if (!body) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
      return;
    }
    res.set_content(*body, "application/json");
  });
  // Binding on this thread makes the port known before the listening thread starts.
  impl_->port = static_cast<std::uint16_t>(impl_->server.bind_to_any_port("127.0.0.1"));
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::yield();
  impl_->open_osc();
}

FakeResolume::~FakeResolume() { stop(); }

std::uint16_t FakeResolume::port() const { return impl_->port; }
std::uint16_t FakeResolume::osc_port() const { return impl_->osc_port; }

// Control faults set earlier stay in force, because load applies them to the new document.
void FakeResolume::set_composition(const json::Value& doc) {
  std::lock_guard lock(impl_->fake_mutex);
  impl_->state.load(doc);
}

void FakeResolume::set_control_faults(const ControlFaults& f) {
  std::lock_guard lock(impl_->fake_mutex);
  impl_->state.set_faults(f);
}

std::string FakeResolume::state_summary() const {
  std::lock_guard lock(impl_->fake_mutex);
  return impl_->state.summary();
}

std::string FakeResolume::values_summary() const {
  std::lock_guard lock(impl_->fake_mutex);
  return impl_->state.values();
}

// Returns a copy, since the OSC thread may append to the list at any moment.
std::vector<std::string> FakeResolume::received() const {
  std::lock_guard lock(impl_->fake_mutex);
  return impl_->received;
}

// Held answers wake at once and check the new fault. slow_ms matters only for Slow.
void FakeResolume::set_fault(FakeFault f, int slow_ms) {
  std::lock_guard lock(impl_->fake_mutex);
  impl_->fault = f;
  impl_->slow_ms = slow_ms;
  impl_->fault_changed.notify_all();
}

// Also run by the destructor. The stopped flag makes a second call return at once, so the socket
// is closed only once.
void FakeResolume::stop() {
  {
    std::lock_guard lock(impl_->fake_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->fault_changed.notify_all();
  }
  // fake_mutex is free again here: the handlers and the OSC thread take it, and the joins below
  // wait for them.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->osc_quit = true;
  if (impl_->osc_thread.joinable()) impl_->osc_thread.join();
  // Closed only after both threads that read from the socket have ended.
  if (impl_->osc_fd >= 0) ::close(impl_->osc_fd);
}

int FakeResolume::composition_requests() const {
  std::lock_guard lock(impl_->fake_mutex);
  return impl_->requests;
}

}  // namespace tavrik::test
