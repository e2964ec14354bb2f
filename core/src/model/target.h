#pragma once
// What a pad presses: a Tollix cue, a Resolume parameter, a free OSC address or a MIDI key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/osc_arg.h"

namespace tavrik {

// One thing a pad presses: a Tollix cue ("tc"), a Resolume parameter ("res"),
// a free OSC address ("osc") or a MIDI key only (any other kind).
struct Target {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> cueId;
  std::optional<std::string> address;
  std::vector<OscArg> args;
  std::vector<OscArg> upArgs;
  std::string host;
  std::uint16_t port = 0;
  std::string key;
  std::vector<TargetMsg> msgs;
  std::string learned;
  std::string ptype;
  bool piano = false;
  friend bool operator==(const Target&, const Target&) = default;
};

json::Result<Target> read_target_json(std::string_view text);
json::Result<Target> read_target_value(const json::Value& v);
json::Result<Target> read_target_arg(const json::Value& v);
json::Result<std::vector<Target>> read_targets_json(std::string_view text);
json::Result<std::vector<Target>> read_targets_value(const json::Value& v);
json::Result<std::vector<Target>> read_targets_arg(const json::Value& v);

// Writes the member "targets" into an object being written as text.
void write_targets_json(std::string& out, bool& first, const std::vector<Target>& targets);
// Sets the member "targets" of an object value.
void targets_to_value(json::Object& obj, const std::vector<Target>& targets);
json::Value target_to_value(const Target& t);

}  // namespace tavrik
