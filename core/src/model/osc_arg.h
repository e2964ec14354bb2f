#pragma once
// Typed OSC arguments and the controller messages MIDI learning finds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tavrik {

// One typed OSC argument: the OSC type name and its value as given.
struct OscArg {
  std::string type;
  json::Value value;
  friend bool operator==(const OscArg&, const OscArg&) = default;
};

// One controller message that MIDI learning found for a target.
struct TargetMsg {
  std::string address;
  std::vector<OscArg> args;
  std::vector<OscArg> upArgs;
  std::string kind;
  std::int32_t choices = 0;
  friend bool operator==(const TargetMsg&, const TargetMsg&) = default;
};

enum class TargetMsgField { Address, Args, UpArgs, Kind, Choices, Other };
TargetMsgField target_msg_field_id(std::string_view key);

json::Result<OscArg> read_osc_arg_value(const json::Value& v);
json::Result<OscArg> read_osc_arg_json(std::string_view text);
json::Result<std::vector<OscArg>> read_osc_args_value(const json::Value& v);
json::Result<std::vector<OscArg>> read_osc_args_json(std::string_view text);
json::Result<std::vector<OscArg>> read_osc_args_arg(const json::Value& v);

json::Result<TargetMsg> read_target_msg_json(std::string_view text);
json::Result<std::vector<TargetMsg>> read_target_msgs_value(const json::Value& v);
json::Result<std::vector<TargetMsg>> read_target_msgs_json(std::string_view text);
json::Result<std::vector<TargetMsg>> read_target_msgs_arg(const json::Value& v);

// Writes the member `key` holding a list of arguments into an object being
// written as text (a comma first unless `first`).
void write_osc_arg_json(std::string& out, bool& first, std::string_view key, const std::vector<OscArg>& args);
std::string write_osc_arg_text(const OscArg& a);
std::string write_target_msg_json(const TargetMsg& m);

json::Value osc_arg_to_value(const OscArg& a);
json::Value osc_args_to_value(const std::vector<OscArg>& args);
// Puts the arguments under `key` of an object value.
void osc_args_list_to_value(json::Object& obj, std::string_view key, const std::vector<OscArg>& args);
json::Value target_msgs_to_value(const std::vector<TargetMsg>& msgs);

inline std::vector<OscArg> clone_osc_args(const std::vector<OscArg>& args) { return args; }

}  // namespace tavrik
