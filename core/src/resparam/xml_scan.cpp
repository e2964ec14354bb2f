/*
 * Scans text by plain string search and keeps no state between calls. xml_find_element returns
 * views into the caller's text, which must outlive them; xml_attributes turns such a view into
 * owned, entity-decoded pairs, and the lookups run over that list. Malformed input raises no
 * error: it is skipped, or it ends the scan with what was found so far.
 */
#include "resparam/xml_scan.h"

#include "text/port.h"
#include "text/trim.h"

namespace tavrik {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_name_start(char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

// One pass: each entity is read once, so "&amp;lt;" becomes "&lt;" and never "<".
// Anything else after an ampersand stays as it stands.
std::string decode_entities(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(raw.substr(i, amp - i));
    i = amp + 1;
    // An ampersand that starts no known entity is copied alone; i already stands just behind it,
    // so the text after it is read as usual.
    char decoded = '&';
    for (const auto& [name, ch] : kEntities)
      if (raw.substr(amp, name.size()) == name) {
        decoded = ch;
        i = amp + name.size();
        break;
      }
    out.push_back(decoded);
  }
  out.append(raw.substr(i));
  return out;
}

}  // namespace

std::vector<std::string_view> xml_find_element(std::string_view text, std::string_view tag) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(tag);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(open, pos);
    if (at == std::string_view::npos) return out;
    const std::size_t after = at + open.size();
    if (after < text.size()) {
      const char c = text[after];
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '/' && c != '>') {
        pos = after;  // a longer name such as InputDevices for Input
        continue;
      }
    }
    const std::size_t close = text.find('>', after);
    if (close == std::string_view::npos) return out;
    out.push_back(text.substr(after, close - after));
    pos = close + 1;
  }
}

XmlAttributes xml_attributes(std::string_view s) {
  XmlAttributes out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (;;) {
    while (i < n && !is_name_start(s[i])) ++i;
    if (i >= n) return out;
    const std::size_t name_start = i;
    while (i < n && is_name_char(s[i])) ++i;
    const std::string_view name = s.substr(name_start, i - name_start);
    while (i < n && s[i] == ' ') ++i;
    if (i >= n) return out;
    // A name without "=" is dropped and the scan goes on from what follows it: a b="1" gives only
    // b.
    if (s[i] != '=') continue;
    ++i;
    while (i < n && s[i] == ' ') ++i;
    if (i >= n) return out;
    const char quote = s[i];
    // i stays on the first character of an unquoted value, which is then scanned as a name: in a=5
    // b="1" the 5 is dropped and b is kept.
    if (quote != '"' && quote != '\'') continue;
    ++i;
    std::size_t end = s.find(quote, i);
    // A value without its closing quote runs to the end of the content and is still stored.
    if (end == std::string_view::npos) end = n;
    out.emplace_back(std::string(name), decode_entities(s.substr(i, end - i)));
    i = end < n ? end + 1 : n;
  }
}

// The pointer leads into list, so it holds only while list lives unchanged; a missing name gives
// null.
const std::string* xml_attr(const XmlAttributes& list, std::string_view name) {
  for (const auto& [k, v] : list)
    if (k == name) return &v;
  return nullptr;
}

bool xml_attr_is_true(const XmlAttributes& list, std::string_view a, std::string_view b) {
  const std::string* v = xml_attr(list, a);
  // b counts only when a is absent: a="0" with b="1" is false.
  if (!v) v = xml_attr(list, b);
  if (!v) return false;
  const std::string_view t = trim_unicode(*v);
  return t == "1" || ascii_iequal(t, "true");
}

std::optional<std::uint16_t> parse_pref_port(std::string_view text) { return parse_port(trim_unicode(text)); }

}  // namespace tavrik
