#pragma once
// What an OSC address means in Resolume's composition: the parameter it names
// (from the composition's index, else from the address rules), what a press
// sends on press and on release, and what is wrong with it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/osc_arg.h"
#include "model/page_values.h"

namespace tavrik {

// Never fails; every problem is a warning. `index` may be null (no composition).
OscRecognition classify_osc_address(std::string_view address, const ParamMap* index);
// The same against a composition's index.
OscRecognition classify_osc_address(std::string_view address, const CompositionModel* comp);

// "L2 · Clip 5 · connect" for /composition/layers/2/clips/5/connect.
std::string friendly_osc_label(std::string_view address);
// The value's place in 0..1 of its range (a speed on its own curve), to 4 decimals.
double normalized_value(const ParamInfo& p);
bool is_speed_param(const ParamInfo& p);
bool param_is_on(const ParamInfo& p);
bool is_effect_bypass_address(std::string_view address);
OscArg int_arg(std::int64_t n);
OscArg float_arg(double x);  // null when not finite
// For every index address under `prefix`, the next piece after it.
std::vector<std::string> child_names_under(const ParamMap& index, std::string_view prefix);

}  // namespace tavrik
