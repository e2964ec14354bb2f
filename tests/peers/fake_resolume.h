#pragma once
// A stand-in for Resolume's web interface on an ephemeral loopback port:
// GET /api/v1/composition (a composition in Resolume's own shape) and
// GET /api/v1/product, with switches for a 503, a body that is not JSON, a
// slow answer and no server at all.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/value.h"

namespace tavrik::test {

// The composition that the fake serves, in the shape Resolume writes.
struct FakeComposition {
  std::string name = "Show";
  std::uint32_t layers = 2;
  std::uint32_t clips = 3;             // per layer
  std::uint32_t columns = 3;
  std::uint32_t decks = 1;
  std::uint32_t effects_per_layer = 2;  // Blur, Blur, then Transform, Blur, ... in turn
  std::uint32_t effect_layers = 1000;   // only the first this many layers carry effects
  std::uint32_t groups = 1;             // each holds the first layer
  std::vector<std::pair<std::uint32_t, std::uint32_t>> connected;  // (layer, clip) pairs that play
  std::vector<std::pair<std::uint32_t, std::uint32_t>> empty;      // (layer, clip) slots without content
  double tempo = 128.0;
};

// The document of GET /api/v1/composition for `c`.
json::Value resolume_composition(const FakeComposition& c);

enum class FakeFault { None, Status503, NotJson, Slow };

class FakeResolume {
 public:
  FakeResolume();
  ~FakeResolume();
  FakeResolume(const FakeResolume&) = delete;
  FakeResolume& operator=(const FakeResolume&) = delete;

  std::uint16_t port() const;
  void set_composition(const json::Value& doc);
  void set_fault(FakeFault f, int slow_ms = 400);
  // Stops the server; the port refuses connections afterwards.
  void stop();
  // Requests of GET /api/v1/composition so far.
  int composition_requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::test
