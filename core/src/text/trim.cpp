/*
 * Trims Unicode white space from both ends of a UTF-8 text and compares texts with ASCII case
 * ignored. The trim decodes one character at a time, forward from the front and then backward from
 * the end, with the same white-space test at both ends. Nothing is copied: the result is a view
 * into the caller's bytes, which must outlive it.
 */
#include "text/trim.h"

#include <cstddef>

namespace tavrik {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the UTF-8 sequence starting at s[i] and its code point; 0 when invalid.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = utf8_at(s, i, cp);
    // The length is tested first, because cp may be unset when utf8_at returns 0.
    if (n == 0 || !is_unicode_space(cp)) break;
    i += n;
  }
  s.remove_prefix(i);
  // From the end: step back over continuation bytes to the start of the last character.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    std::size_t n = utf8_at(s, start, cp);
    // The sequence must reach exactly to the end. For "a" C2 A0, start steps from 2 back to 1, n
    // is 2 and cp is (2 << 6) | 0x20 = 0xA0, so both bytes go.
    if (n != s.size() - start || !is_unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace tavrik
