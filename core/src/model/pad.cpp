/*
 * Gives pads, their swaps and their two mode enums a JSON form, with plain functions over the
 * shared codec templates. Text goes through read_json, while an already parsed value goes through
 * read_value, so both routes depend on the same record declarations. A change of format belongs in
 * those declarations, not in these wrappers.
 */
#include "model/pad.h"

#include "model/record_codecs.h"

namespace tavrik {

std::string_view pad_mode_name(PadMode m) { return json::Codec<PadMode>::name(m); }
std::string_view spread_mode_name(SpreadMode m) { return json::Codec<SpreadMode>::name(m); }

// Looks the key up in the codec's field list for Swap, so the index follows that list and not a
// table kept here. Test the optional itself for a match, because a number alone cannot say that no
// field was found.
std::optional<std::size_t> swap_field_id(std::string_view key) { return model_detail::field_index<Swap>(key); }

// One Result covers the whole list; there is no separate result for a single swap.
json::Result<std::vector<Swap>> read_swaps_json(std::string_view text) {
  return json::read_json<std::vector<Swap>>(text);
}
json::Result<std::vector<Swap>> read_swaps_value(const json::Value& v) {
  return json::read_value<std::vector<Swap>>(v);
}
json::Result<std::vector<Swap>> read_swaps_arg(const json::Value& v) { return json::read_value<std::vector<Swap>>(v); }

json::Result<Pad> read_pad_json(std::string_view text) { return json::read_json<Pad>(text); }
json::Result<Pad> read_pad_value(const json::Value& v) { return json::read_value<Pad>(v); }
json::Result<Pad> read_pad_arg(const json::Value& v) { return json::read_value<Pad>(v); }
json::Result<std::vector<Pad>> read_pads_json(std::string_view text) { return json::read_json<std::vector<Pad>>(text); }
json::Result<std::vector<Pad>> read_pads_value(const json::Value& v) { return json::read_value<std::vector<Pad>>(v); }
json::Result<std::vector<Pad>> read_pads_arg(const json::Value& v) { return json::read_value<std::vector<Pad>>(v); }

json::Result<PadMode> read_pad_mode_json(std::string_view text) { return json::read_json<PadMode>(text); }
json::Result<PadMode> read_pad_mode_value(const json::Value& v) { return json::read_value<PadMode>(v); }
json::Result<PadMode> read_pad_mode_arg(const json::Value& v) { return json::read_value<PadMode>(v); }
json::Result<SpreadMode> read_spread_mode_json(std::string_view text) { return json::read_json<SpreadMode>(text); }
json::Result<SpreadMode> read_spread_mode_value(const json::Value& v) { return json::read_value<SpreadMode>(v); }
json::Result<SpreadMode> read_spread_mode_arg(const json::Value& v) { return json::read_value<SpreadMode>(v); }

std::string write_pad_json(const Pad& p) { return json::write_json(p); }
// Widening keeps the float's exact value, not its short decimal: a floatFrom of 0.1f comes out as
// about 0.10000000149 and differs from the double 0.1, while 0.5f stays 0.5. Compare such values
// as floats.
json::Value pad_to_value(const Pad& p) { return json::to_value(p); }

}  // namespace tavrik
