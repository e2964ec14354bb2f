/*
 * Turns model records into the JSON values and state names handed to the page, through plain
 * functions, so that a caller includes page_values.h without the codec templates. Nothing here
 * keeps state or checks its input: the layout of each value is decided by the codec of its type.
 */
#include "model/page_values.h"

#include "model/page_codecs.h"

namespace tavrik {

json::Value press_points_to_value(const std::vector<std::vector<PressPoint>>& per_pad) {
  return json::to_value(per_pad);
}
json::Value job_status_to_value(const JobStatus& s) { return json::to_value(s); }
std::string_view job_state_name(JobState s) { return json::Codec<JobState>::name(s); }
json::Value composition_model_to_value(const std::optional<CompositionModel>& comp) { return json::to_value(comp); }
void composition_effect_to_value(json::Object& obj, const std::vector<EffectEntry>& effects) {
  obj.set("effects", json::to_value(effects));
}
std::string_view param_kind_name(ParamKind k) { return json::Codec<ParamKind>::name(k); }
json::Value param_info_to_value(const OscRecognition& r) { return json::to_value(r); }
json::Value resolume_prefs_json(const ResolumePrefs& p) { return json::to_value(p); }
json::Value strings_to_value(const std::vector<std::string>& list) { return json::to_value(list); }
json::Value text_to_value(std::string_view text) { return json::Value(text); }

}  // namespace tavrik
