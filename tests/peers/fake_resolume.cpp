#include "peers/fake_resolume.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "json/write.h"

namespace tavrik::test {

namespace {

std::atomic<std::int64_t> g_next_id{1'000'000'000'000};

std::int64_t fresh_id() { return g_next_id++; }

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

json::Value effect(std::string_view name) {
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
                      {"bypassed", param("ParamBoolean", false)},
                      {"mixer", json::Object{{"Blend Mode", choice("Alpha", json::Array{"Alpha", "Add"})},
                                             {"Opacity", range(1, 0, 1)}}},
                      {"params", std::move(params)}};
}

bool listed(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& list, std::uint32_t l, std::uint32_t c) {
  for (const auto& [a, b] : list)
    if (a == l && b == c) return true;
  return false;
}

json::Value clip(const FakeComposition& c, std::uint32_t l, std::uint32_t k) {
  const bool empty = listed(c.empty, l, k);
  const std::string st = empty ? "Empty" : listed(c.connected, l, k) ? "Connected" : "Disconnected";
  json::Object o{{"id", fresh_id()},
                 {"name", param("ParamString", empty ? "" : "Clip " + std::to_string(l) + "." + std::to_string(k))},
                 {"connected", state(st)},
                 {"selected", param("ParamBoolean", false)},
                 {"triggerstyle", choice("Normal", json::Array{"Normal", "Toggle", "Piano"})}};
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
  const std::uint32_t n_effects = l <= c.effect_layers ? c.effects_per_layer : 0;
  for (std::uint32_t e = 0; e < n_effects; ++e) effects.push_back(effect(e % 3 == 2 ? "Transform" : "Blur"));
  return json::Object{{"id", static_cast<std::int64_t>(l)},
                      {"name", param("ParamString", l == 1 ? "Layer #" : "")},
                      {"bypassed", param("ParamBoolean", false)},
                      {"master", range(1, 0, 1)},
                      {"video", json::Object{{"opacity", range(1, 0, 1)}, {"effects", std::move(effects)}}},
                      {"clips", std::move(clips)}};
}

}  // namespace

json::Value resolume_composition(const FakeComposition& c) {
  json::Array layers, columns, decks, groups;
  for (std::uint32_t l = 1; l <= c.layers; ++l) layers.push_back(layer(c, l));
  for (std::uint32_t k = 1; k <= c.columns; ++k)
    columns.push_back(json::Object{{"id", fresh_id()},
                                   {"name", param("ParamString", "Column #")},
                                   {"connected", state("Disconnected")},
                                   {"selected", param("ParamBoolean", false)}});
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
                                  {"video", json::Object{{"effects", json::Array{effect("Blur")}}}}});
  return json::Object{
      {"name", param("ParamString", c.name)},
      {"master", range(1, 0, 1)},
      {"speed", range(1, 0, 10)},
      {"layers", std::move(layers)},
      {"columns", std::move(columns)},
      {"decks", std::move(decks)},
      {"layergroups", std::move(groups)},
      {"video", json::Object{{"effects", json::Array{effect("Transform")}}}},
      {"tempocontroller",
       json::Object{{"tempo", range(c.tempo, 20, 500)},
                    {"resync", param("ParamEvent", false)},
                    {"tempo_tap", param("ParamEvent", false)}}},
  };
}

struct FakeResolume::Impl {
  httplib::Server server;
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex fake_mutex;
  std::string composition = "{}";
  FakeFault fault = FakeFault::None;
  int slow_ms = 0;
  int requests = 0;
  bool stopped = false;
};

FakeResolume::FakeResolume() : impl_(std::make_unique<Impl>()) {
  impl_->composition = json::to_text(resolume_composition(FakeComposition{}));
  impl_->server.Get("/api/v1/composition", [this](const httplib::Request&, httplib::Response& res) {
    std::string body;
    FakeFault fault;
    int slow_ms;
    {
      std::lock_guard lock(impl_->fake_mutex);
      ++impl_->requests;
      body = impl_->composition;
      fault = impl_->fault;
      slow_ms = impl_->slow_ms;
    }
    if (fault == FakeFault::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    if (fault == FakeFault::Status503) {
      res.status = 503;
      res.set_content("busy", "text/plain");
      return;
    }
    if (fault == FakeFault::NotJson) body = "<html>not json</html>";
    res.set_content(body, "application/json");
  });
  impl_->server.Get("/api/v1/product", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"Arena","major":7,"minor":22,"micro":3,"revision":12345})", "application/json");
  });
  impl_->port = static_cast<std::uint16_t>(impl_->server.bind_to_any_port("127.0.0.1"));
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeResolume::~FakeResolume() { stop(); }

std::uint16_t FakeResolume::port() const { return impl_->port; }

void FakeResolume::set_composition(const json::Value& doc) {
  std::string text = json::to_text(doc);
  std::lock_guard lock(impl_->fake_mutex);
  impl_->composition = std::move(text);
}

void FakeResolume::set_fault(FakeFault f, int slow_ms) {
  std::lock_guard lock(impl_->fake_mutex);
  impl_->fault = f;
  impl_->slow_ms = slow_ms;
}

void FakeResolume::stop() {
  {
    std::lock_guard lock(impl_->fake_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeResolume::composition_requests() const {
  std::lock_guard lock(impl_->fake_mutex);
  return impl_->requests;
}

}  // namespace tavrik::test
