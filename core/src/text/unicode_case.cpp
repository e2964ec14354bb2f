/*
 * Lower-cases text and turns names into OSC address segments. Text with a byte from 0x80 up goes
 * through ICU's UTF-16 strings, while pure ASCII takes a byte loop. For an address segment,
 * unwanted characters are dropped first and the rest is then lower-cased.
 */
#include "text/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/trim.h"

namespace tavrik {

std::string unicode_lower(std::string_view text) {
  // Plain ASCII is by far the usual input; it needs no trip through UTF-16.
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_lower(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tavrik

namespace tavrik {

namespace {

// The code point at s[i] and its length; an invalid byte counts as itself, length 1.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    // Length 1 keeps the caller's loop moving past a bad byte. A stray 0x85 comes back as U+0085
    // and is dropped as a control character.
    len = 1;
    return c;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

bool dropped_from_osc_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_unicode_space(c)) return true;
  switch (c) {
    case '"': case '#': case '*': case ',': case '/': case '?': case '[': case ']': case '{': case '}': return true;
    default: return false;
  }
}

}  // namespace

std::string osc_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const char32_t c = next_code_point(name, i, len);
    // The original bytes are copied, not encoded again from c. "My Clip #1" leaves "MyClip1" here
    // and returns as "myclip1"; a name of dropped characters alone returns empty.
    if (!dropped_from_osc_name(c)) kept.append(name.substr(i, len));
    i += len;
  }
  return unicode_lower(kept);
}

}  // namespace tavrik
