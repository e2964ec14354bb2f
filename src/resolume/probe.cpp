#include "resolume/probe.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/app_handle.h"
#include "engine/engine_state.h"
#include "engine/free_memory.h"
#include "engine/target_messages.h"
#include "json/de.h"
#include "net/http_client.h"
#include "resolume/prefs.h"
#include "resolume/shortcuts.h"
#include "resparam/composition.h"
#include "text/trim.h"

namespace tavrik::resolume {

namespace {

constexpr int kIdleCheckMs = 300;
constexpr int kQuickDelayMs = 1500;
constexpr int kSlowDelayMs = 5000;
constexpr int kFailedDelayMs = 3000;
constexpr std::uint64_t kSlowAnswerMs = 251;  // from here on the composition is fetched less often

json::Value number_or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? json::Value(*v) : json::Value(nullptr);
}

struct Fetched {
  std::optional<CompositionModel> model;
  std::string error;
};

// The text and the document are gone on return.
Fetched read_model(std::string body) {
  json::Result<json::Value> doc = read_composition_json(std::move(body));
  if (!doc) return {std::nullopt, doc.error()};
  json::Result<CompositionModel> model = read_composition_model(*doc);
  if (!model) return {std::nullopt, model.error()};
  return {std::move(model).take(), {}};
}

Fetched fetch_composition(const std::string& host, std::uint16_t port) {
  HttpGetRequest req;
  req.host = std::string(trim_unicode(host));
  req.port = port;
  req.path = "/api/v1/composition";
  req.connect_timeout_ms = kConnectTimeoutMs;
  req.read_timeout_ms = kReadTimeoutMs;
  req.deadline_ms = kCompositionDeadlineMs;
  bound_composition_body(req);
  HttpOutcome got = http_get(req);
  if (got.status >= 400) return {std::nullopt, "HTTP " + std::to_string(got.status)};
  if (!got.ok()) return {std::nullopt, got.error};
  Fetched out = read_model(std::move(got.body));
  // The document's memory goes back to the system, not to this thread's arena,
  // whether it made a model or not, once the commands leave a moment for it.
  work_ended();
  return out;
}

// One probe at a time, on the thread of the caller that started it; the
// callers that come meanwhile hold no thread. One for the same host and port
// takes the running probe's status; one for other settings waits for it to
// end, and the same thread then probes for them.
struct ProbeGate {
  struct Next {
    ResolumeCfg cfg;
    std::uint16_t port = 0;
    std::string key;
    std::vector<ProbeDone> waiting;
  };
  std::mutex mutex;
  bool running = false;
  std::string key;                 // host and port of the running probe
  std::vector<ProbeDone> waiting;  // for the running probe's status
  std::deque<Next> next;           // other settings, in the order they came
};

ProbeGate& probe_gate() {
  static auto* g = new ProbeGate;
  return *g;
}

json::Value probe_now(EngineState& engine, const ResolumeCfg& cfg, std::uint16_t port) {
  const ResolumePrefs prefs = read_resolume_prefs();
  const std::uint64_t known = scan_shortcut_presets();
  const auto t0 = std::chrono::steady_clock::now();
  Fetched got = fetch_composition(cfg.host, port);
  json::Object status{{"host", cfg.host}, {"known", known}, {"port", port}, {"prefs", resolume_prefs_json(prefs)}};
  if (got.model) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::uint64_t clips = 0;
    for (const CompositionLayer& l : got.model->layers)
      for (const CompositionClip& c : l.clips) clips += c.empty ? 0 : 1;
    status.set("ok", true);
    status.set("ms", static_cast<std::uint64_t>(ms.count()));
    status.set("layers", got.model->layers.size());
    status.set("clips", clips);
    status.set("playing", playing_clips(*got.model));
    status.set("tempo", number_or_null(got.model->tempo));
    engine.composition.set(std::move(got.model));
  } else {
    status.set("ok", false);
    status.set("error", got.error);
    status.set("webOff", prefs.web && !prefs.web->on);
  }
  status.set("at", number_or_null(engine.engine_time()));
  json::Value answer(std::move(status));
  engine.resolume_status.set(answer);
  engine.state_changed.store(true);
  return answer;
}

}  // namespace

json::Array playing_clips(const CompositionModel& model) {
  json::Array out;
  for (const CompositionLayer& layer : model.layers)
    for (const CompositionClip& clip : layer.clips)
      if (clip.connected) {
        out.push_back(json::Object{{"clip", clip.index}, {"layer", layer.index}, {"layerName", layer.name},
                                   {"name", clip.name}});
        break;
      }
  return out;
}

namespace {

// Runs the probe for `cfg` at `port`, then those that came for other
// settings meanwhile, each answering the callers that waited for it.
void run_probes(EngineState& engine, ResolumeCfg cfg, std::uint16_t port) {
  ProbeGate& gate = probe_gate();
  for (;;) {
    json::Value answer;
    try {
      answer = probe_now(engine, cfg, port);
    } catch (...) {  // the gate is opened again whatever: null when even this finds no memory
      try {
        answer = json::Object{{"ok", false}, {"error", "the probe failed"}};
      } catch (...) {
      }
    }
    std::vector<ProbeDone> waiting;
    bool more = false;
    {
      std::lock_guard lock(gate.mutex);
      waiting = std::move(gate.waiting);
      gate.waiting.clear();
      more = !gate.next.empty();
      if (more) {
        ProbeGate::Next n = std::move(gate.next.front());
        gate.next.pop_front();
        cfg = std::move(n.cfg);
        port = n.port;
        gate.key = std::move(n.key);
        gate.waiting = std::move(n.waiting);
      } else {
        gate.running = false;
      }
    }
    for (ProbeDone& done : waiting) {
      try {
        done(answer);
      } catch (...) {  // that caller's answer is settled by its own guard
      }
    }
    if (!more) return;
  }
}

}  // namespace

void probe_resolume_rest_then(EngineState& engine, ProbeDone done) {
  const ResolumeCfg cfg = engine.settings.with([](const Settings& s) { return s.resolume; });
  const std::uint16_t port = resolume_web_port(cfg.host, cfg.restPort);
  std::string key = cfg.host + '\n' + std::to_string(port);
  ProbeGate& gate = probe_gate();
  {
    std::lock_guard lock(gate.mutex);
    if (gate.running && gate.key == key) {
      gate.waiting.push_back(std::move(done));
      return;
    }
    if (gate.running) {
      for (ProbeGate::Next& n : gate.next)
        if (n.key == key) {
          n.waiting.push_back(std::move(done));
          return;
        }
      ProbeGate::Next n{cfg, port, std::move(key), {}};
      n.waiting.push_back(std::move(done));
      gate.next.push_back(std::move(n));
      return;
    }
    gate.waiting.push_back(std::move(done));
    gate.running = true;
    gate.key = std::move(key);
  }
  run_probes(engine, cfg, port);
}

json::Value probe_resolume_rest(EngineState& engine) {
  struct Got {
    std::mutex m;
    std::condition_variable cv;
    std::optional<json::Value> status;
  };
  auto got = std::make_shared<Got>();
  probe_resolume_rest_then(engine, [got](const json::Value& status) {
    std::lock_guard lock(got->m);
    got->status = status;
    got->cv.notify_all();
  });
  std::unique_lock lock(got->m);
  got->cv.wait(lock, [&] { return got->status.has_value(); });
  return std::move(*got->status);
}

int poll_delay_ms(const json::Value& status) {
  const json::Value* ok = status.get("ok");
  if (!ok || !ok->is_bool() || !ok->as_bool()) return kFailedDelayMs;
  const json::Value* ms = status.get("ms");
  return ms && ms->kind() == json::Value::Kind::UInt && ms->as_uint() >= kSlowAnswerMs ? kSlowDelayMs : kQuickDelayMs;
}

void resolume_status_loop(EngineState& engine) {
  for (;;) {
    while (!engine.resolume_watch.load()) std::this_thread::sleep_for(std::chrono::milliseconds(kIdleCheckMs));
    int delay_ms = kFailedDelayMs;
    // The poller never stops: whatever a pass throws only ends that pass.
    try {
      const json::Value status = probe_resolume_rest(engine);
      delay_ms = poll_delay_ms(status);
      if (const std::shared_ptr<AppHandle>* app = engine.app.get(); app && *app) (*app)->emit("resolume", status);
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
}

}  // namespace tavrik::resolume
