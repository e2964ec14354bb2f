/*
 * Converts OSC arguments and learned controller messages between their structs, JSON text and JSON
 * values. Reading and writing go through the templates of the json namespace, so the format is set
 * by the codecs and not here. The exception is the key lookup for messages, which compares names
 * directly. No state is shared, and the functions can be called in any order.
 */
#include "model/osc_arg.h"

#include "model/record_codecs.h"

namespace tavrik {

// Compares the key exactly, case included: "upArgs" fails the first two tests and gives UpArgs,
// while "upargs" or an empty key falls through to Other. Other is therefore an ordinary answer
// that the caller has to handle, and a new member of TargetMsg needs its own line here to be told
// apart from it.
TargetMsgField target_msg_field_id(std::string_view key) {
  if (key == "address") return TargetMsgField::Address;
  if (key == "args") return TargetMsgField::Args;
  if (key == "upArgs") return TargetMsgField::UpArgs;
  if (key == "kind") return TargetMsgField::Kind;
  if (key == "choices") return TargetMsgField::Choices;
  return TargetMsgField::Other;
}

json::Result<OscArg> read_osc_arg_value(const json::Value& v) { return json::read_value<OscArg>(v); }
json::Result<OscArg> read_osc_arg_json(std::string_view text) { return json::read_json<OscArg>(text); }
json::Result<std::vector<OscArg>> read_osc_args_value(const json::Value& v) {
  return json::read_value<std::vector<OscArg>>(v);
}
json::Result<std::vector<OscArg>> read_osc_args_json(std::string_view text) {
  return json::read_json<std::vector<OscArg>>(text);
}
json::Result<std::vector<OscArg>> read_osc_args_arg(const json::Value& v) {
  return json::read_value<std::vector<OscArg>>(v);
}

json::Result<TargetMsg> read_target_msg_json(std::string_view text) { return json::read_json<TargetMsg>(text); }
json::Result<std::vector<TargetMsg>> read_target_msgs_value(const json::Value& v) {
  return json::read_value<std::vector<TargetMsg>>(v);
}
json::Result<std::vector<TargetMsg>> read_target_msgs_json(std::string_view text) {
  return json::read_json<std::vector<TargetMsg>>(text);
}
json::Result<std::vector<TargetMsg>> read_target_msgs_arg(const json::Value& v) {
  return json::read_value<std::vector<TargetMsg>>(v);
}

// Takes a whole list in spite of the singular name. `first` is passed on by reference, so one flag
// can serve a run of members written into the same object; use write_osc_arg_text for a single
// argument that stands alone.
void write_osc_arg_json(std::string& out, bool& first, std::string_view key, const std::vector<OscArg>& args) {
  json::write_member(out, first, key, args);
}
std::string write_osc_arg_text(const OscArg& a) { return json::write_json(a); }
std::string write_target_msg_json(const TargetMsg& m) { return json::write_json(m); }

json::Value osc_arg_to_value(const OscArg& a) { return json::to_value(a); }
json::Value osc_args_to_value(const std::vector<OscArg>& args) { return json::to_value(args); }
// The key is copied into a string of its own, so the caller's view need not outlive the call. An
// empty list is still set under the key rather than left out.
void osc_args_list_to_value(json::Object& obj, std::string_view key, const std::vector<OscArg>& args) {
  obj.set(std::string(key), osc_args_to_value(args));
}
json::Value target_msgs_to_value(const std::vector<TargetMsg>& msgs) { return json::to_value(msgs); }

}  // namespace tavrik
