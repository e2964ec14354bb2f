/*
 * Passes targets through the generic record codec, singly or as lists, from JSON text or from
 * parsed values. The readers return a Result, so callers have to check for failure before using
 * the target.
 */
#include "model/target.h"

#include "model/record_codecs.h"

namespace tavrik {

json::Result<Target> read_target_json(std::string_view text) { return json::read_json<Target>(text); }
json::Result<Target> read_target_value(const json::Value& v) { return json::read_value<Target>(v); }
// Commands read a target by the same rules as any other value.
json::Result<Target> read_target_arg(const json::Value& v) { return json::read_value<Target>(v); }
json::Result<std::vector<Target>> read_targets_json(std::string_view text) {
  return json::read_json<std::vector<Target>>(text);
}
json::Result<std::vector<Target>> read_targets_value(const json::Value& v) {
  return json::read_value<std::vector<Target>>(v);
}
json::Result<std::vector<Target>> read_targets_arg(const json::Value& v) {
  return json::read_value<std::vector<Target>>(v);
}

void write_targets_json(std::string& out, bool& first, const std::vector<Target>& targets) {
  json::write_member(out, first, "targets", targets);
}
// The key "targets" has to match the one in write_targets_json, so that both forms of the object
// agree.
void targets_to_value(json::Object& obj, const std::vector<Target>& targets) {
  obj.set("targets", json::to_value(targets));
}
json::Value target_to_value(const Target& t) { return json::to_value(t); }

}  // namespace tavrik
