#pragma once
// What a parameter node of Resolume's HTTP interface is worth as a number,
// how the check writes numbers, and the index of a composition's parameter
// nodes by id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "json/result.h"
#include "json/value.h"
#include "model/page_values.h"

namespace tavrik::rescheck {

// Resolume's parameter nodes by id, as the composition holds them.
using ParamNodes = std::unordered_map<std::uint64_t, json::Value>;
using SharedParamNodes = std::shared_ptr<const ParamNodes>;

// Objects nested deeper than this (the whole composition is depth 0) are not indexed.
inline constexpr int kMaxNodeDepth = 40;

// Adds every object under `value` with a non-negative integer "id" and a
// "valuetype" to `index`; a later object of the same id wins.
void walk_param_tree(const json::Value& value, ParamNodes& index, int depth);

// What one index may take: insertions (an id met again counts again), and
// values in the copies of its objects, which nested parameter objects make
// far more than the document's own.
struct NodeBounds {
  std::size_t entries = SIZE_MAX;
  std::size_t values = SIZE_MAX;
};
// The index of the whole composition as walk_param_tree makes it, refused
// beyond `bounds` with "composition over N parameters" or "composition
// parameter nodes over N values".
json::Result<ParamNodes> index_param_nodes(const json::Value& composition, NodeBounds bounds);

// The number that `node` stands for when `desc` describes it: bools as 1/0,
// ranges as their place in 0..1 (speeds on their own curve), choices, states
// and colours as their position. Nothing when the node gives no number.
std::optional<double> param_value_number(const json::Value& node, const ParamInfo& desc);

// The descriptions that value a clip's connected state and a "selected" state.
ParamInfo state_template();
ParamInfo bool_template();

// How far a value read back may lie from the expected one.
double check_tolerance(ParamKind kind);
inline constexpr double kPassTolerance = 0.01;  // the driver's passes, any kind

// An integer when within 1e-9 of one, else three decimals; "?" when missing.
std::string number_text(std::optional<double> v);

}  // namespace tavrik::rescheck
