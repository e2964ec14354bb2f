#pragma once
// The fake Resolume's live composition: the document its web interface
// serves, changed by the OSC messages it receives, with the faults of single
// controls. Not locked: its owner holds one lock around every call.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "json/value.h"
#include "peers/fake_resolume.h"

namespace tavrik::test {

class FakeState {
 public:
  void load(json::Value doc);
  void set_faults(const ControlFaults& f);
  const ControlFaults& faults() const { return faults_; }
  // The composition as served now (a drifting control moves first).
  std::string composition_text();
  // One parameter's node by id, or nothing.
  std::optional<std::string> node_text(std::uint64_t id);
  // One OSC message with its first argument as a number (none without one).
  void apply_osc(const std::string& address, std::optional<double> value);
  std::string summary() const;
  std::string values() const;

 private:
  void set_param(json::Value& node, std::uint64_t id, const std::string& address, double x);
  void connect_clip(std::size_t layer, std::size_t clip);
  void set_clip_state(json::Value* clip, const char* state);
  void clear_layer(std::size_t layer);
  void select_only(const std::string& list, std::size_t layer, std::size_t index);
  void update_columns();
  void step_deck(int by);
  static bool tempo_action(std::string_view word);
  void apply_tempo_action(std::string_view word);
  void drift();

  json::Value doc_;
  ControlFaults faults_;
  std::unordered_map<std::string, std::uint64_t> ids_;
  std::unordered_map<std::uint64_t, json::Value*> nodes_;
};

}  // namespace tavrik::test
