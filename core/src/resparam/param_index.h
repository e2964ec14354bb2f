#pragma once
// The parameter index of a Resolume composition: every parameter object of
// its JSON and every action its OSC input takes without one, under the OSC
// address that Resolume accepts for it.
#include "json/value.h"
#include "model/page_values.h"

namespace tavrik {

// Never fails: a document that is not an object gives an empty index.
ParamMap composition_params(const json::Value& document);

}  // namespace tavrik
