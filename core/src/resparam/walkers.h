#pragma once
// Readers of Resolume's parameter objects and the walkers that file every
// parameter object below a node of the composition JSON under its OSC address.
// A parameter indexed under two addresses is strong under one and weak under
// the other.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "resparam/params.h"

namespace tavrik {

// The value of a parameter: its "value" member when it is an object that has
// one, else the JSON value itself.
const json::Value* param_value(const json::Value* param);

// The value as text: a string unchanged, a number as the JSON writer prints
// it, anything else empty.
std::string param_text(const json::Value* param);
// The value as a truth: "1" or "true" (any ASCII case), a non-zero number, a boolean.
bool param_bool(const json::Value* param);

struct ClipState {
  bool empty = false;
  bool connected = false;
};
// The state of a clip's or column's "connected" parameter.
ClipState clip_state(const json::Value* connected);

// A JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> json_i64(const json::Value* v);

// One OSC name per name, in order; a repeated one gets its occurrence count.
std::vector<std::string> unique_osc_names(const std::vector<std::string>& names);
// The same for names already made OSC names.
std::vector<std::string> number_repeats(std::vector<std::string> osc_names);

// `text` with every "#" replaced by `n` in decimal.
std::string replace_hash(const std::string& text, std::size_t n);

bool is_param_object(const json::Value& object);
ParamInfo param_info_from_json(const json::Value& object, std::string label);
// Files the parameter (and, for a colour with a palette, its palette choice).
void register_param(ParamIndex& index, const std::string& address, const json::Value& object, const std::string& label);

// Files every parameter object below `object`, whose address is `path`.
void walk_params(ParamIndex& index, const json::Value& object, const std::string& path, const std::string& label,
                 std::initializer_list<std::string_view> skip, int depth);

}  // namespace tavrik
