#pragma once
// Small rules about Resolume parameters that several readers share: the kind
// of a parameter type name, a clip's trigger style, filing into an index and
// the entries of one node of the composition tree.
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/page_values.h"

namespace tavrik {

// The kind of a Resolume parameter type name such as "ParamRange".
ParamKind param_kind(std::string_view type_name);

struct TriggerStyle {
  bool piano = false;
  bool toggle = false;
};
// Whether a clip (its JSON object) plays as a piano or a toggle clip.
TriggerStyle clip_trigger_style(const json::Value& clip);

// An index while it is filled: entries inserted while `weak` is set are
// filed as alternatives that never displace another entry.
struct ParamIndex {
  ParamMap::Builder entries;
  bool weak = false;
};

// Files `info` under `address`: the first strong entry for an address wins, a
// weak entry is replaced by a later strong one and never replaces anything.
void index_insert(ParamIndex& index, std::string_view address, const ParamInfo& info);

// The strong entries that belong to one node ("/composition/layers/1", a
// clip, an effect ...), sorted by address; children of other kinds (a layer's
// clips and effects, the root's layers) are left out.
std::vector<ParamInfo> params_under_node(const ParamMap& index, std::string_view node);

}  // namespace tavrik
