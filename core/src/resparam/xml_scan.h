#pragma once
// The small scanner for Resolume's settings files: it finds start tags by name
// and splits their attributes. No tree, no nesting, no comments or character
// data; only the five predefined entities are decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik {

// (name, decoded value) pairs in the order they stand in the tag; a repeated
// name stays in the list.
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

// For every start tag "<" + `tag` (whose name is exactly `tag`), the text
// between the name and the next ">"; a closing "/" of an empty tag included.
// The search for ">" ignores quotes.
std::vector<std::string_view> xml_find_element(std::string_view text, std::string_view tag);

// The quoted attributes of a tag's content. Unquoted values are never read.
XmlAttributes xml_attributes(std::string_view content);

// The value of the first attribute named exactly `name`.
const std::string* xml_attr(const XmlAttributes& list, std::string_view name);

// The first attribute named `a`, else the first named `b`: true when its
// trimmed value is "1" or "true" in any ASCII case.
bool xml_attr_is_true(const XmlAttributes& list, std::string_view a, std::string_view b);

// A port text: trimmed, then an optional "+" and decimal digits up to 65535.
std::optional<std::uint16_t> parse_pref_port(std::string_view text);

}  // namespace tavrik
