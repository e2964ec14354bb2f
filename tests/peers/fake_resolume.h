#pragma once
// A stand-in for Resolume on ephemeral loopback ports: its web interface
// (GET /api/v1/composition in Resolume's own shape, /api/v1/product and
// /api/v1/parameter/by-id/<id>) and its OSC input, which changes the state
// that the web interface reports: clips connected on a layer (the others
// disconnected; a Piano clip released on 0), layer clear, column connect,
// deck and other selections, stepping to the next or previous deck, the
// tempo's actions (up and down a BPM, halve, double), bool, range (0..1 onto
// min..max) and choice (by index) parameters. Switches for faults: a 503 or 500, a body that is
// not JSON, a slow answer, one held until the fault changes, no server at
// all, and the faults of one control.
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
  std::vector<std::pair<std::uint32_t, std::uint32_t>> piano;      // (layer, clip) pairs played as Piano
  std::vector<std::pair<std::uint32_t, std::uint32_t>> toggle;     // (layer, clip) pairs played as Toggle
  bool effects_bypassed = false;  // every effect starts switched off
  double tempo = 128.0;
};

// The document of GET /api/v1/composition for `c`.
json::Value resolume_composition(const FakeComposition& c);

enum class FakeFault { None, Status503, Status500, NotJson, Slow, Held };

// Faults of single controls of the fake's own composition.
struct ControlFaults {
  bool drift = false;            // "/composition/master" moves by itself on every read
  double drift_step = 0.05;      // by this much
  bool ignores_release = false;  // layer 1's "bypassed" keeps a 1: it ignores every 0
  bool effect_on = false;        // layer 1's first effect starts switched on
  bool unreadable = false;       // layer 1's "master" has no value
  bool by_id_error = false;      // /api/v1/parameter/by-id/ answers 404 to everything
};

class FakeResolume {
 public:
  FakeResolume();
  ~FakeResolume();
  FakeResolume(const FakeResolume&) = delete;
  FakeResolume& operator=(const FakeResolume&) = delete;

  std::uint16_t port() const;      // the web interface
  std::uint16_t osc_port() const;  // the OSC input (UDP)
  void set_composition(const json::Value& doc);
  void set_control_faults(const ControlFaults& f);
  // Clips' connected states, every "selected" flag and the tempo, as text,
  // for comparing the state before and after a run.
  std::string state_summary() const;
  // Every parameter's value by address, one a line, in address order;
  // numbers to four decimals.
  std::string values_summary() const;
  // The OSC addresses received so far, in order.
  std::vector<std::string> received() const;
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
