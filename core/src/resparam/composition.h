#pragma once
// The Resolume composition as the page browses it: layers with their clips and
// effects, columns, groups, the composition's effects, the tempo and its
// range, and the parameter index, from the document of GET /api/v1/composition.
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "model/page_values.h"

namespace tavrik {

// Never fails: what is missing or mistyped counts as absent.
CompositionModel parse_composition(const json::Value& document);
// The same, refused as composition_params refuses beyond `bounds`, and with
// "composition over N parameters" when the model's layers, clips, columns,
// groups and effects together number more than `bounds.entries`.
json::Result<CompositionModel> parse_composition(const json::Value& document, ParamBounds bounds);

// One entry per effect, with OSC names unique within the list.
std::vector<EffectEntry> build_effect_list(const json::Array& effects);

}  // namespace tavrik
