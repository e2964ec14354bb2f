/*
 * Extracts MIDI shortcuts, catalogue entries and input names from settings texts. for_each_block
 * cuts the text into shortcut blocks. midi_shortcuts_in decodes each block into a full record,
 * while add_catalogue_entries keeps only its address, kind and number of choices. midi_inputs_in
 * reads two device sections into one list without repeats. Blocks that lack a usable part are
 * skipped silently, so one bad block does not spoil the rest.
 */
#include "resparam/shortcut_blocks.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "resparam/params.h"
#include "resparam/xml_scan.h"
#include "text/trim.h"
#include "text/unicode_case.h"

namespace tavrik {

namespace {

// The body is a view into the scanned text, so a Block must not outlive that text.
struct Block {
  XmlAttributes tag;   // the start tag's attributes
  std::string_view body;  // from "<Shortcut " to the next "</Shortcut>"
};

// Calls `f` for every "<Shortcut " block of `text`.
template <class F>
void for_each_block(std::string_view text, F&& f) {
  // The trailing space keeps "<ShortcutPath" from being taken for a block.
  constexpr std::string_view kOpen = "<Shortcut ";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = text.find(kOpen, pos);
    if (start == std::string_view::npos) return;
    std::size_t end = text.find("</Shortcut>", start);
    // A block without an end tag runs to the end of the text.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view body = text.substr(start, end - start);
    std::string_view content = body.substr(kOpen.size());
    content = content.substr(0, content.find('>'));
    f(Block{xml_attributes(content), body});
    // Moves on by at least the length of the opening text, so the search makes progress.
    pos = std::max(start + 10, end);
  }
}

std::string attr_or_empty(const XmlAttributes& a, std::string_view name) {
  const std::string* v = xml_attr(a, name);
  return v ? *v : std::string();
}

// The path of the block's last "ShortcutPath" named "InputPath".
std::string input_path(std::string_view body) {
  std::string path;
  for (std::string_view el : xml_find_element(body, "ShortcutPath")) {
    const XmlAttributes a = xml_attributes(el);
    const std::string* name = xml_attr(a, "name");
    // A later match overwrites an earlier one, even with an empty path.
    if (name && *name == "InputPath") path = attr_or_empty(a, "path");
  }
  return path;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if constexpr (std::is_unsigned_v<T>) {
    // from_chars takes no "+", so it is dropped here. A "-" is still refused for unsigned types.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  } else {
    // A leading "+" is a sign too; from_chars takes only "-".
    if (!t.empty() && t[0] == '+' && (t.size() < 2 || t[1] != '-')) t.remove_prefix(1);
  }
  T v{};
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole trimmed text must be the number: "12x", an empty text and a value too large for the
  // type give nothing.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<XmlAttributes> first_element(std::string_view body, std::string_view tag) {
  const std::vector<std::string_view> els = xml_find_element(body, tag);
  if (els.empty()) return std::nullopt;
  return xml_attributes(els.front());
}

// The fallback covers a missing tag, a missing attribute and a text that is no number.
std::int32_t subtarget_number(const std::optional<XmlAttributes>& sub, std::string_view name, std::int32_t fallback) {
  if (!sub) return fallback;
  const std::string* v = xml_attr(*sub, name);
  if (!v) return fallback;
  return parse_number<std::int32_t>(*v).value_or(fallback);
}

std::optional<MidiShortcut> midi_shortcut(const Block& b) {
  MidiShortcut s;
  s.device = attr_or_empty(b.tag, "inputDeviceName");
  s.node_type = attr_or_empty(b.tag, "paramNodeName");
  if (const std::string* beh = xml_attr(b.tag, "behaviour"))
    if (auto v = parse_number<std::int64_t>(*beh); v && *v > 0) s.behaviour = static_cast<std::uint32_t>(*v);
  s.path = input_path(b.body);
  const std::optional<XmlAttributes> sub = first_element(b.body, "Subtarget");
  s.option_index = subtarget_number(sub, "optionIndex", -1);
  s.choices = subtarget_number(sub, "numChoices", 0);
  const std::optional<XmlAttributes> raw = first_element(b.body, "RawInputMessage");
  if (!raw) return std::nullopt;
  const std::string* key_text = xml_attr(*raw, "key");
  if (!key_text) return std::nullopt;
  const std::optional<std::uint64_t> key = parse_number<std::uint64_t>(*key_text);
  if (!key) return std::nullopt;
  // The low byte of the key is the MIDI status and the next byte the number. Key 1970 is 7 * 256 +
  // 178: status 178 has high half 11, a "cc", and low half 2, so it is channel 3, number 7.
  const unsigned status = static_cast<unsigned>(*key & 255);
  // A MIDI status byte has its top bit set, so anything below 128 is no message. The path check
  // keeps the promise that a path begins with "/".
  if (status < 128 || s.path.empty() || s.path[0] != '/') return std::nullopt;
  switch (status >> 4) {
    case 8:
    case 9: s.kind = "note"; break;
    case 11: s.kind = "cc"; break;
    case 12: s.kind = "pc"; break;
    case 14: s.kind = "pb"; break;
    default: s.kind = "other"; break;
  }
  s.channel = static_cast<std::uint8_t>((status & 15) + 1);
  s.number = static_cast<std::uint8_t>((*key >> 8) & 127);
  return s;
}

// The "name" (or "port") of every "device" between "<section" and "</section>".
void section_devices(std::string_view text, std::string_view section, std::string_view attr,
                     std::vector<std::string>& out) {
  const std::size_t open = text.find("<" + std::string(section));
  const std::size_t close = text.find("</" + std::string(section) + ">");
  // A section that is missing, unclosed or closed before it opens adds nothing.
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return;
  for (std::string_view el : xml_find_element(text.substr(open, close - open), "device")) {
    const XmlAttributes a = xml_attributes(el);
    if (const std::string* v = xml_attr(a, attr)) push_unique(out, *v);
  }
}

}  // namespace

std::vector<MidiShortcut> midi_shortcuts_in(std::string_view text) {
  std::vector<MidiShortcut> out;
  for_each_block(text, [&](const Block& b) {
    if (auto s = midi_shortcut(b)) out.push_back(std::move(*s));
  });
  return out;
}

void add_catalogue_entries(std::string_view text, ShortcutCatalogue& catalogue) {
  for_each_block(text, [&](const Block& b) {
    const ParamKind kind = param_kind(attr_or_empty(b.tag, "paramNodeName"));
    if (kind == ParamKind::Unknown) return;
    // Catalogue keys are trimmed and in lower case, while a MidiShortcut keeps its path as
    // written.
    const std::string key = ascii_lower(trim_unicode(input_path(b.body)));
    // Addresses with a "*" do not name a single parameter and are left out.
    if (key.empty() || key[0] != '/' || key.find('*') != std::string::npos) return;
    const std::int32_t choices = subtarget_number(first_element(b.body, "Subtarget"), "numChoices", 0);
    auto [it, fresh] = catalogue.try_emplace(key, CatalogueEntry{kind, choices});
    // Counts of 4, 7 and 3 for one address leave 7, and the kind stays that of the first block.
    if (!fresh) it->second.choices = std::max(it->second.choices, choices);
  });
}

std::vector<std::string> midi_inputs_in(std::string_view midi_xml) {
  std::vector<std::string> out;
  // Both calls append to the same list, so a port that repeats a device name is dropped.
  section_devices(midi_xml, "inputDevices", "name", out);
  section_devices(midi_xml, "controlSurfaces", "port", out);
  return out;
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return;
  // Compares exactly, so names that differ only in case are both kept.
  for (const std::string& s : list)
    if (s == t) return;
  list.emplace_back(t);
}

bool usable_preset_name(std::string_view name) {
  if (trim_unicode(name).empty()) return false;
  for (char c : name) {
    // Where char is signed, the bytes of a non-ASCII letter are negative. Without the cast they
    // would pass for control characters and the name would be refused.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace tavrik
