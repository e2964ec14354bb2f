#pragma once
// The parameter index of a Resolume composition: every parameter object of
// its JSON and every action its OSC input takes without one, under the OSC
// address that Resolume accepts for it.
#include <string>

#include "json/result.h"
#include "json/value.h"
#include "model/page_values.h"

namespace tavrik {

// Never fails: a document that is not an object gives an empty index.
ParamMap composition_params(const json::Value& document);
// The same, refused beyond `bounds` with "composition over N parameters" or
// "composition parameter texts over N bytes".
json::Result<ParamMap> composition_params(const json::Value& document, ParamBounds bounds);
// "composition over N parameters"
std::string too_many_params_text(std::size_t max_entries);

}  // namespace tavrik
