/*
 * Turns parameter nodes of a composition document into plain numbers that can be compared, and
 * indexes those nodes by id. The kind in the caller's description picks the conversion; the node's
 * own fields supply the data, and the description only fills in range bounds the node lacks. Both
 * index builders run the same recursive walk. The bounded one hands it a budget and turns the
 * exception thrown on overrun into a failure result, so the partly filled index is dropped.
 */
#include "rescheck/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "resparam/param_index.h"
#include "resparam/recognize.h"
#include "text/unicode_case.h"

namespace tavrik::rescheck {

namespace {

constexpr double kRangeTolerance = 0.012;
constexpr double kOtherTolerance = 0.01;
constexpr double kIntegerEpsilon = 1e-9;
constexpr double kLog10Of4 = 0.6020599913279624;  // a speed of 1 sits at a quarter of the fader

std::string text_or_empty(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

// Numbers split at 0.5. Text counts as true only when it is "1" or, in any ASCII case, "true"; all
// other text gives 0, while a missing value or one of another type gives nothing.
std::optional<double> bool_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_bool()) return v->as_bool() ? 1.0 : 0.0;
  if (v->is_number()) return v->to_f64() >= 0.5 ? 1.0 : 0.0;
  if (v->is_string()) {
    const std::string& t = v->as_string();
    if (t.size() == 1) return t == "1" ? 1.0 : 0.0;
    if (t.size() == 4) return ascii_lower(t) == "true" ? 1.0 : 0.0;
    return 0.0;
  }
  return std::nullopt;
}

// The node's own bound wins over the described one, and that over the fallback. Each bound is
// resolved separately, so a minimum from the node can meet a maximum from the description.
double bound(const json::Value& node, std::string_view key, const std::optional<double>& described, double fallback) {
  const json::Value* v = node.get(key);
  if (v && v->is_number()) return v->to_f64();
  return described.value_or(fallback);
}

std::optional<double> range_number(const json::Value& node, const json::Value* v, const ParamInfo& desc) {
  if (!v || !v->is_number()) return std::nullopt;
  const double x = v->to_f64();
  const double lo = bound(node, "min", desc.min, 0.0);
  const double hi = bound(node, "max", desc.max, 1.0);
  // Equal bounds would divide by zero below and reversed ones would flip the scale, so the raw
  // value is returned and may lie outside 0..1.
  if (lo >= hi) return x;
  // The speed test is given the bounds resolved above, not the ones first described.
  ParamInfo asked = desc;
  asked.min = lo;
  asked.max = hi;
  // Each tenfold step in speed multiplies the place by 4: 0.1 gives 0.0625, 1 gives 0.25 and 10
  // gives 1, where the clamp holds anything faster. Zero and below are caught first because pow of
  // a negative base with this exponent is NaN.
  if (is_speed_param(asked)) return x <= 0 ? 0.0 : std::clamp(0.25 * std::pow(x, kLog10Of4), 0.0, 1.0);
  // With bounds 0 and 200, a value of 50 gives 0.25; values outside the bounds stick to the nearer
  // end.
  return std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
}

// A state text that is not one of the node's options.
std::optional<double> state_word(const std::string& text) {
  const std::string t = ascii_lower(text);
  if (t == "empty") return 0.0;
  if (t.starts_with("disconnected")) return 1.0;
  if (t.starts_with("previewing")) return 2.0;
  // Has to come before the plain "connected" test, which would also match these texts and return
  // 3.
  if (t.starts_with("connected & previewing") || t.starts_with("connected and previewing")) return 4.0;
  if (t.starts_with("connected")) return 3.0;
  return std::nullopt;
}

// Colours are looked up in the palette and nowhere else. For other types the node's "index" comes
// first, then a bool or numeric value, then the text's place among "options", and the state words
// last.
std::optional<double> position_number(const json::Value& node, const json::Value* v, const std::string& valuetype) {
  if (valuetype == "ParamColor") {
    const json::Value* palette = node.get("palette");
    if (!palette || !palette->is_array()) return std::nullopt;
    const std::string want = ascii_lower(text_or_empty(v));
    const json::Array& list = palette->as_array();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (ascii_lower(text_or_empty(&list[i])) == want) return static_cast<double>(i);
    return std::nullopt;
  }
  if (const json::Value* index = node.get("index"); index && index->is_number()) return index->to_f64();
  if (!v) return std::nullopt;
  if (v->is_bool()) return v->as_bool() ? 1.0 : 0.0;
  if (v->is_number()) return v->to_f64();
  if (!v->is_string()) return std::nullopt;
  // Options must match exactly, unlike palette entries, which ignore ASCII case; the first of two
  // equal options wins.
  if (const json::Value* options = node.get("options"); options && options->is_array()) {
    const json::Array& list = options->as_array();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (text_or_empty(&list[i]) == v->as_string()) return static_cast<double>(i);
  }
  if (valuetype == "ParamState") return state_word(v->as_string());
  return std::nullopt;
}

}  // namespace

namespace {

// What an index built within bounds has taken so far.
struct NodeBudget {
  NodeBounds bounds;
  std::size_t entries = 0;
  // Sums over all copies, so a node nested inside another indexed node is counted in both.
  std::size_t values = 0;
};
struct OverBudget {
  bool values = false;  // the value bound, not the entry bound
};

// The values of `v` (itself and all it holds), counted no further than just past `most`.
std::size_t count_values(const json::Value& v, std::size_t most) {
  std::size_t n = 1;
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) {
      // Stopping here keeps the unsigned `most - n` below from wrapping. An object holding two
      // numbers counts as 3.
      if (n > most) break;
      n += count_values(e, most - n);
    }
  } else if (v.is_object()) {
    for (const auto& [key, member] : v.as_object()) {
      if (n > most) break;
      n += count_values(member, most - n);
    }
  }
  return n;
}

// Throws OverBudget when `budget` would be passed.
void take(NodeBudget& budget, const json::Value& node) {
  // A bound of N lets N insertions through and throws on the next one.
  if (++budget.entries > budget.bounds.entries) throw OverBudget{};
  const std::size_t room = budget.bounds.values - std::min(budget.bounds.values, budget.values);
  const std::size_t n = count_values(node, room);
  if (n > room) throw OverBudget{true};
  budget.values += n;
}

void walk(const json::Value& value, ParamNodes& index, int depth, NodeBudget* budget) {
  if (depth > kMaxNodeDepth) return;
  if (value.is_array()) {
    for (const json::Value& e : value.as_array()) walk(e, index, depth + 1, budget);
    return;
  }
  if (!value.is_object()) return;
  const json::Value* id = value.get("id");
  if (id && id->kind() == json::Value::Kind::UInt && value.get("valuetype")) {
    // Charged before the copy is made, so a node that breaks the budget is never copied.
    if (budget) take(*budget, value);
    index[id->as_uint()] = value;
  }
  // An indexed object is searched too, after its own insertion, so an inner object with the same
  // id replaces it.
  for (const auto& [key, member] : value.as_object()) walk(member, index, depth + 1, budget);
}

}  // namespace

void walk_param_tree(const json::Value& value, ParamNodes& index, int depth) { walk(value, index, depth, nullptr); }

json::Result<ParamNodes> index_param_nodes(const json::Value& composition, NodeBounds bounds) {
  using R = json::Result<ParamNodes>;
  NodeBudget budget{bounds};
  ParamNodes index;
  try {
    walk(composition, index, 0, &budget);
  } catch (const OverBudget& over) {
    if (!over.values) return R::failure(too_many_params_text(bounds.entries));
    return R::failure("composition parameter nodes over " + std::to_string(bounds.values) + " values");
  }
  return index;
}

std::optional<double> param_value_number(const json::Value& node, const ParamInfo& desc) {
  const std::string valuetype = text_or_empty(node.get("valuetype"));
  const json::Value* v = node.get("value");
  switch (desc.ptype) {
    case ParamKind::Bool: return bool_number(v);
    case ParamKind::Range: return range_number(node, v, desc);
    default: return position_number(node, v, valuetype);
  }
}

// The kind alone is enough, since the position and bool conversions read nothing else from a
// description.
ParamInfo state_template() {
  ParamInfo p;
  p.ptype = ParamKind::State;
  return p;
}

ParamInfo bool_template() {
  ParamInfo p;
  p.ptype = ParamKind::Bool;
  return p;
}

double check_tolerance(ParamKind kind) { return kind == ParamKind::Range ? kRangeTolerance : kOtherTolerance; }

std::string number_text(std::optional<double> v) {
  if (!v) return "?";
  const double x = *v;
  // Infinities and NaN are sent into the integer branch: NaN prints as 0 and infinities end at the
  // 64-bit limits.
  if (!std::isfinite(x) || std::abs(x - std::round(x)) < kIntegerEpsilon) {
    if (std::isnan(x)) return "0";
    const double r = std::round(x);
    constexpr double kTop = 9.2233720368547758e18;  // 2^63
    // Converting a double outside the 64-bit range is undefined behaviour, so both ends are cut
    // off before the cast.
    const std::int64_t n = r >= kTop    ? std::numeric_limits<std::int64_t>::max()
                           : r <= -kTop ? std::numeric_limits<std::int64_t>::min()
                                        : static_cast<std::int64_t>(r);
    return std::to_string(n);
  }
  // Doubles from 2^52 up are whole numbers and never get here, so sign, digits and decimals fit
  // the buffer easily.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

}  // namespace tavrik::rescheck
