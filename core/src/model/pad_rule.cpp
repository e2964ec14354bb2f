/*
 * Reads and writes pad rules, their source and grid enums, and the plain lists that rules are made
 * of. The functions forward to the codec templates by type, so picking the right type argument is
 * all that happens here. Text is parsed by read_json; values that are already parsed skip that
 * step and go to read_value.
 */
#include "model/pad_rule.h"

#include "model/record_codecs.h"

namespace tavrik {

std::string_view rule_source_name(RuleSource s) { return json::Codec<RuleSource>::name(s); }
std::string_view rule_grid_name(RuleGrid g) { return json::Codec<RuleGrid>::name(g); }

// The three readers differ in what they are given, not in the rule they produce: the value and
// argument forms make the identical call.
json::Result<PadRule> read_pad_rule_json(std::string_view text) { return json::read_json<PadRule>(text); }
json::Result<PadRule> read_pad_rule_value(const json::Value& v) { return json::read_value<PadRule>(v); }
json::Result<PadRule> read_pad_rule_arg(const json::Value& v) { return json::read_value<PadRule>(v); }
std::string write_pad_rule_json(const PadRule& r) { return json::write_json(r); }
json::Value pad_rule_to_value(const PadRule& r) { return json::to_value(r); }

json::Result<RuleSource> read_rule_source_json(std::string_view text) { return json::read_json<RuleSource>(text); }
json::Result<RuleSource> read_rule_source_value(const json::Value& v) { return json::read_value<RuleSource>(v); }
json::Result<RuleSource> read_rule_source_arg(const json::Value& v) { return json::read_value<RuleSource>(v); }
json::Result<RuleGrid> read_rule_grid_json(std::string_view text) { return json::read_json<RuleGrid>(text); }
json::Result<RuleGrid> read_rule_grid_value(const json::Value& v) { return json::read_value<RuleGrid>(v); }
json::Result<RuleGrid> read_rule_grid_arg(const json::Value& v) { return json::read_value<RuleGrid>(v); }

using Kinds = std::vector<SectionKind>;
using Ranges = std::vector<std::array<double, 2>>;
using F64s = std::vector<double>;
using U8s = std::vector<std::uint8_t>;

// The aliases above must name exactly the types that the header spells out. Were one changed
// alone, its functions would differ from their declarations only in return type, which the
// language rejects.
json::Result<Kinds> read_section_kinds_json(std::string_view text) { return json::read_json<Kinds>(text); }
json::Result<Kinds> read_section_kinds_value(const json::Value& v) { return json::read_value<Kinds>(v); }
json::Result<Kinds> read_section_kinds_arg(const json::Value& v) { return json::read_value<Kinds>(v); }
// An element is a fixed pair of doubles, so the type has no room for a third number and does not
// itself require the first to be the smaller.
json::Result<Ranges> read_ranges_json(std::string_view text) { return json::read_json<Ranges>(text); }
json::Result<Ranges> read_ranges_value(const json::Value& v) { return json::read_value<Ranges>(v); }
json::Result<Ranges> read_ranges_arg(const json::Value& v) { return json::read_value<Ranges>(v); }
json::Result<F64s> read_f64_list_json(std::string_view text) { return json::read_json<F64s>(text); }
json::Result<F64s> read_f64_list_value(const json::Value& v) { return json::read_value<F64s>(v); }
json::Result<F64s> read_f64_list_arg(const json::Value& v) { return json::read_value<F64s>(v); }
// The elements are single bytes and can hold 0 to 255; a wider number has no representation in the
// result.
json::Result<U8s> read_u8_list_json(std::string_view text) { return json::read_json<U8s>(text); }
json::Result<U8s> read_u8_list_value(const json::Value& v) { return json::read_value<U8s>(v); }
json::Result<U8s> read_u8_list_arg(const json::Value& v) { return json::read_value<U8s>(v); }

}  // namespace tavrik
