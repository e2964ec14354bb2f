/*
 * Turns JSON text into typed reads or a whole Value, and words the errors for both. The public
 * reads skip white space with parse_ws, look at the next byte and hand over to parse_str,
 * parse_number or ident, which consume the token. Containers follow a protocol: a begin call
 * enters a depth level, next_key or next_element runs until it gives false, and the matching end
 * call consumes the bracket and leaves the level. parse_value drives that same protocol
 * recursively, gathering children on per-thread stacks. Failures throw Error with a position,
 * which parse turns into a failed Result.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/de.h"
#include "json/per_thread.h"
#include "json/write.h"

namespace tavrik::json {

namespace {

// Reads the lead byte to learn the sequence length, then checks the continuation bytes. Empty
// input is valid.
bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      // Copying the bytes keeps the read legal at an address not aligned for a 64-bit integer.
      std::memcpy(&w, s + i, 8);
      // The mask picks the top bit of each of the eight bytes, so a nonzero result means at least
      // one is not ASCII and the byte-wise code below must look.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Allowed range of the second byte, narrowed below for four lead bytes. E0 80 would be an
    // overlong form, ED A0 the surrogate U+D800, F0 80 overlong again, and F4 90 would start at
    // U+110000.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is invalid; this test must come before the
    // continuation bytes are read.
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Appends one code point as one to four bytes. It does no checking: the caller must pass at most
// 0x10FFFF and no surrogate. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether a float literal that from_chars found out of range is below the
// smallest magnitude (it then reads as zero) rather than above the largest.
bool literal_underflows(std::string_view lit) {
  // Counts digits across the decimal point to find the place of the first nonzero one, then adds
  // the written exponent. That gives the decimal exponent of the value, and its sign tells the two
  // cases apart.
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  int int_len = 0, first_nonzero = -1, idx = 0;
  for (; i < lit.size() && is_digit(lit[i]); ++i, ++idx, ++int_len)
    if (first_nonzero < 0 && lit[i] != '0') first_nonzero = idx;
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    for (; i < lit.size() && is_digit(lit[i]); ++i, ++idx)
      if (first_nonzero < 0 && lit[i] != '0') first_nonzero = idx;
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    // The cap keeps an exponent of any length from overflowing, while its sign still decides the
    // result.
    for (; i < lit.size() && is_digit(lit[i]); ++i) exp = std::min<long long>(exp * 10 + (lit[i] - '0'), 1000000000LL);
    if (neg) exp = -exp;
  }
  if (first_nonzero < 0) return true;
  // For 0.001e-400, int_len is 1 and first_nonzero is 3, so the sum is -3 - 400 = -403 and the
  // literal underflows. For 123e400 it is 2 + 400 = 402, which is too large instead.
  return static_cast<long long>(int_len - 1 - first_nonzero) + exp < 0;
}

// Scratch stacks of the value parser, kept per thread between parses.
using ScratchValues = PerThread<struct ValuesTag, std::vector<Value>>;
using ScratchMembers = PerThread<struct MembersTag, std::vector<Object::Member>>;
std::vector<Value>& scratch_values() { return ScratchValues::get(); }
std::vector<Object::Member>& scratch_members() { return ScratchMembers::get(); }

}  // namespace

// ---- found texts -----------------------------------------------------------

bool valid_utf8(std::string_view s) {
  return valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Only the field that belongs to the kind is read; the other two may hold anything.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::NegInt: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

// Escapes just the quote and the backslash; other bytes, control characters included, go into the
// message as they are.
std::string describe_string(std::string_view s) {
  std::string r = "string \"";
  for (char c : s) {
    if (c == '"' || c == '\\') r.push_back('\\');
    r.push_back(c);
  }
  r.push_back('"');
  return r;
}

// Uses the same wording as TextDe::invalid_type, so a mismatch reads alike whether the source was
// text or a parsed value.
std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt: return describe_number({Number::Kind::UInt, v.as_uint(), 0, 0.0});
    case Value::Kind::NegInt: return describe_number({Number::Kind::NegInt, 0, v.as_negint(), 0.0});
    case Value::Kind::Float: return describe_number({Number::Kind::Float, 0, 0, v.as_float()});
    case Value::Kind::String: return describe_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

// The list changes form with its length: one name stands alone, two give `a` or `b`, and three or
// more give one of `a`, `b`, `c`.
std::string unknown_variant_message(std::string_view name, const std::string_view* names, std::size_t n) {
  std::string r = "unknown variant `";
  r.append(name);
  r.append("`, expected ");
  auto tick = [&](std::string_view s) {
    r.push_back('`');
    r.append(s);
    r.push_back('`');
  };
  if (n == 0) {
    r.append("nothing");
  } else if (n == 1) {
    tick(names[0]);
  } else if (n == 2) {
    tick(names[0]);
    r.append(" or ");
    tick(names[1]);
  } else {
    r.append("one of ");
    for (std::size_t i = 0; i < n; ++i) {
      if (i) r.append(", ");
      tick(names[i]);
    }
  }
  return r;
}

// ---- TextDe ----------------------------------------------------------------

std::string TextDe::position(std::size_t index) const {
  // Lines count from 1 and columns are bytes, not characters. The index is the number of bytes up
  // to and including the one blamed, so the first byte of a line is column 1, and index 0 gives
  // column 0. The scan from the start is paid only when an error is raised.
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < index; ++i)
    if (p_[i] == '\n') ++line, start = i + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start);
}

// Blames the last byte consumed, so callers step past the offending byte first.
void TextDe::fail(std::string msg) const { throw Error{msg + position(pos_)}; }

// Blames the next byte, not yet consumed; at the end of the text the position stays on the last
// byte.
void TextDe::peek_fail(std::string msg) const { throw Error{msg + position(std::min(n_, pos_ + 1))}; }

// Returns the next significant byte without consuming it, or -1 at the end. The cast to unsigned
// char keeps bytes from 0x80 up from coming out negative and being taken for the end.
int TextDe::parse_ws() {
  while (pos_ < n_) {
    char c = p_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

void TextDe::enter() {
  // 128 open containers are allowed and the next one fails. Callers enter before stepping over the
  // bracket, so the error points at the bracket itself.
  if (depth_ >= kMaxDepth) peek_fail("recursion limit exceeded");
  ++depth_;
  // Tells next_key and next_element that no comma is due yet at this level. The enclosing level
  // keeps its own flag for when this one is left.
  first_[depth_] = true;
}

// Matches the rest of a literal whose first letter the caller has consumed. What follows is not
// checked here: after `nullx` the `x` is left for the next read to reject.
void TextDe::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (pos_ >= n_) fail("EOF while parsing a value");
    if (p_[pos_++] != *rest) fail("expected ident");
  }
}

// Needs the position on the value's first byte, with white space already skipped. Scalars are
// consumed so that the message can quote them, which puts the error position at their end; a
// malformed scalar raises its own error instead. Arrays and objects are only named, without being
// entered.
void TextDe::invalid_type(std::string_view exp) {
  std::string found;
  int c = peek();
  switch (c) {
    case 'n': ++pos_, ident("ull"), found = "null"; break;
    case 't': ++pos_, ident("rue"), found = "boolean `true`"; break;
    case 'f': ++pos_, ident("alse"), found = "boolean `false`"; break;
    case '"': {
      ++pos_;
      parse_str(scratch_);
      found = describe_string(scratch_);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(parse_number());
        break;
      }
      peek_fail("expected value");
  }
  fail("invalid type: " + found + ", expected " + std::string(exp));
}

// Checks the JSON grammar itself while summing the integer digits, and leaves the conversion of
// floats to from_chars. The caller must have seen a '-' or a digit, since the first byte is read
// without a bounds test.
Number TextDe::parse_number() {
  const std::size_t start = pos_;
  const bool neg = p_[pos_] == '-';
  if (neg) ++pos_;
  if (pos_ >= n_) fail("EOF while parsing a value");
  char c = p_[pos_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  if (c == '0') {
    if (is_digit(peek())) peek_fail("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (is_digit(peek())) {
      unsigned d = static_cast<unsigned>(p_[pos_++] - '0');
      // Tests before multiplying. With sig at 1844674407370955161, a digit 5 still fits and gives
      // 2^64 - 1, while a digit 6 sets overflow. From then on sig is meaningless, and the literal
      // is converted as a float.
      if (sig > (UINT64_MAX - d) / 10)
        overflow = true;
      else
        sig = sig * 10 + d;
    }
  } else {
    fail("invalid number");
  }
  bool is_float = overflow;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) {
      if (pos_ < n_) peek_fail("invalid number");
      peek_fail("EOF while parsing a value");
    }
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= n_) fail("EOF while parsing a value");
    if (!is_digit(p_[pos_++])) fail("invalid number");
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  Number n;
  if (!is_float) {
    if (!neg) {
      n.kind = Number::Kind::UInt;
      n.u = sig;
      return n;
    }
    // Magnitudes up to 2^63 fit a signed integer. 2^63 itself needs its own case because it cannot
    // be held as a positive int64_t and then negated. Anything larger, such as
    // -9223372036854775809, falls through to the float conversion.
    if (sig != 0 && sig <= (1ull << 63)) {
      n.kind = Number::Kind::NegInt;
      n.i = sig == (1ull << 63) ? INT64_MIN : -static_cast<std::int64_t>(sig);
      return n;
    }
    // An integer has no negative zero, so `-0` becomes a float to keep its sign.
    if (sig == 0) {
      n.kind = Number::Kind::Float;
      n.f = -0.0;
      return n;
    }
  }
  n.kind = Number::Kind::Float;
  // Converts the whole literal again from its first byte, sign included, so nothing depends on
  // sig.
  auto r = std::from_chars(p_ + start, p_ + pos_, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small a magnitude quietly becomes a zero with the literal's sign; only too large a one
    // is an error.
    if (!literal_underflows(std::string_view(p_ + start, pos_ - start))) fail("number out of range");
    n.f = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    fail("invalid number");
  }
  return n;
}

unsigned TextDe::hex4() {
  // Fewer than four bytes left means the text ends inside the escape; moving to the end makes the
  // error point there.
  if (n_ - pos_ < 4) {
    pos_ = n_;
    fail("EOF while parsing a string");
  }
  int v = 0;
  bool bad = false;
  for (int k = 0; k < 4; ++k) {
    int h = hex_digit(p_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) bad = true;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  // All four digits are consumed before a bad one is reported, so the error position is the end of
  // the group whichever digit was wrong.
  pos_ += 4;
  if (bad) fail("invalid escape");
  return static_cast<unsigned>(v);
}

// Called with the backslash already consumed. Appends the decoded character, or throws.
void TextDe::parse_escape(std::string& out) {
  if (pos_ >= n_) fail("EOF while parsing a string");
  char c = p_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: fail("invalid escape");
  }
  unsigned cp = hex4();
  if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
  // A high surrogate must be followed at once by an escaped low one, and the two make one code
  // point. For D83D and DE00 this is 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= n_) fail("EOF while parsing a string");
    if (p_[pos_++] != '\\') fail("unexpected end of hex escape");
    if (pos_ >= n_) fail("EOF while parsing a string");
    if (p_[pos_++] != 'u') fail("unexpected end of hex escape");
    unsigned lo = hex4();
    if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
    cp = 0x10000 + (((cp - 0xD800) << 10) | (lo - 0xDC00));
  }
  append_utf8(out, cp);
}

// Starts just after the opening quote and consumes the closing one. Earlier contents of `out` are
// dropped, and after a failure it may hold part of the string.
void TextDe::parse_str(std::string& out) {
  out.clear();
  for (;;) {
    // Plain bytes are copied a run at a time; a quote, a backslash, a control character or the end
    // of the text stops the run.
    std::size_t run = pos_;
    while (pos_ < n_) {
      unsigned char c = static_cast<unsigned char>(p_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(p_ + run, pos_ - run);
    if (pos_ >= n_) fail("EOF while parsing a string");
    char c = p_[pos_++];
    if (c == '"') {
      // Checked once over the decoded string. Escapes add only whole, well-formed sequences, so a
      // failure comes from raw bytes in the text.
      if (!valid_utf8(reinterpret_cast<const unsigned char*>(out.data()), out.size()))
        fail("invalid unicode code point");
      return;
    }
    if (c == '\\') {
      parse_escape(out);
    } else {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
}

bool TextDe::read_bool(std::string_view exp) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c == 't') {
    ++pos_;
    ident("rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    ident("alse");
    return false;
  }
  invalid_type(exp);
}

void TextDe::read_string(std::string& out, std::string_view exp) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c != '"') invalid_type(exp);
  ++pos_;
  parse_str(out);
}

Number TextDe::read_number(std::string_view exp) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) invalid_type(exp);
  return parse_number();
}

bool TextDe::take_null() {
  // An `n` commits to null: `nope` throws instead of giving false. At the end of the text the
  // answer is false, and the read that follows reports the error.
  if (parse_ws() != 'n') return false;
  ++pos_;
  ident("ull");
  return true;
}

Shape TextDe::begin_struct(std::string_view exp) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c == '{' || c == '[') {
    enter();
    ++pos_;
    return c == '{' ? Shape::Object : Shape::Array;
  }
  invalid_type(exp);
}

bool TextDe::read_compact_bytes(std::vector<std::uint8_t>& out) {
  const int c = parse_ws();
  // At the depth limit the list is left to begin_seq, which raises the recursion error. Otherwise
  // depth_ is not touched, as the list is read whole.
  if (c != '[' || depth_ >= kMaxDepth) return false;
  // Scanning moves `at` and fills a local vector, so giving up at any byte leaves both the bracket
  // unread and `out` unchanged.
  std::size_t at = pos_ + 1;
  std::vector<std::uint8_t> r;
  auto digit = [&](std::size_t i) { return i < n_ && p_[i] >= '0' && p_[i] <= '9'; };
  if (at < n_ && p_[at] == ']') {
    pos_ = at + 1;
    out = std::move(r);
    return true;
  }
  for (;;) {
    if (!digit(at)) return false;
    unsigned v = static_cast<unsigned>(p_[at++] - '0');
    if (v == 0 && digit(at)) return false;  // a leading zero
    for (int more = 0; more < 2 && digit(at); ++more) v = v * 10 + static_cast<unsigned>(p_[at++] - '0');
    // At most three digits were taken: 256 fails the range test, 1234 stops at 123 with a digit
    // still to come, and a list cut off after a number has no byte left to inspect.
    if (v > 255 || digit(at) || at >= n_) return false;
    r.push_back(static_cast<std::uint8_t>(v));
    if (p_[at] == ',') {
      ++at;
    } else if (p_[at] == ']') {
      break;
    } else {
      return false;
    }
  }
  pos_ = at + 1;
  out = std::move(r);
  return true;
}

void TextDe::begin_seq(std::string_view exp) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c != '[') invalid_type(exp);
  enter();
  ++pos_;
}

void TextDe::begin_map(std::string_view exp) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c != '{') invalid_type(exp);
  enter();
  ++pos_;
}

// The closing brace is seen but not consumed, so that end_map can step over it. The caller must
// read the value through member_value before asking for another key.
bool TextDe::next_key(std::string_view& key) {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing an object");
  if (c == '}') return false;
  if (first_[depth_]) {
    first_[depth_] = false;
    if (c != '"') peek_fail("key must be a string");
  } else if (c == ',') {
    ++pos_;
    c = parse_ws();
    if (c == '}') peek_fail("trailing comma");
    if (c < 0) peek_fail("EOF while parsing a value");
    if (c != '"') peek_fail("key must be a string");
  } else {
    peek_fail("expected `,` or `}`");
  }
  ++pos_;
  parse_str(key_);
  // The view points into key_, which the next key or read_enum overwrites; a caller that needs the
  // key for longer must copy it.
  key = key_;
  return true;
}

TextDe& TextDe::member_value() {
  int c = parse_ws();
  if (c == ':') {
    ++pos_;
    return *this;
  }
  if (c < 0) peek_fail("EOF while parsing an object");
  peek_fail("expected `:`");
}

// Leaves the position on the element's first byte, or on the closing bracket for end_seq. The
// element must be consumed before the next call, which expects a comma there.
bool TextDe::next_element() {
  int c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a list");
  if (c == ']') return false;
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (c != ',') peek_fail("expected `,` or `]`");
  ++pos_;
  c = parse_ws();
  if (c == ']') peek_fail("trailing comma");
  if (c < 0) peek_fail("EOF while parsing a value");
  return true;
}

void TextDe::end_map() {
  ++pos_;  // '}', seen by next_key
  leave();
}

void TextDe::end_seq() {
  ++pos_;  // ']', seen by next_element
  leave();
}

// For callers that read a known number of elements without next_element, so the closing bracket
// has not been looked for yet.
void TextDe::end_fixed_seq() {
  int c = parse_ws();
  if (c == ']') {
    ++pos_;
    leave();
    return;
  }
  if (c < 0) peek_fail("EOF while parsing a list");
  if (c == ',') {
    ++pos_;
    if (parse_ws() == ']') peek_fail("trailing comma");
  }
  peek_fail("trailing characters");
}

void TextDe::end() {
  if (parse_ws() >= 0) peek_fail("trailing characters");
}

// Accepts a variant as a plain string "a" or as an object {"a": null}, and returns its index in
// `names`. The object may have no second member, and a value other than null is reported as not
// being a unit.
std::size_t TextDe::read_enum(const std::string_view* names, std::size_t n) {
  auto match = [&](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < n; ++i)
      if (names[i] == name) return i;
    fail(unknown_variant_message(name, names, n));
  };
  int c = parse_ws();
  if (c == '"') {
    ++pos_;
    parse_str(key_);
    return match(key_);
  }
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c != '{') peek_fail("expected value");
  enter();
  ++pos_;
  c = parse_ws();
  if (c < 0) peek_fail("EOF while parsing a value");
  if (c == '}') peek_fail("expected value");
  if (c != '"') peek_fail("key must be a string");
  ++pos_;
  parse_str(key_);
  std::size_t idx = match(key_);
  member_value();
  if (!take_null()) {
    // invalid_type expects a value to be there, so the end of the text is caught first to give the
    // proper error.
    if (parse_ws() < 0) peek_fail("EOF while parsing a value");
    invalid_type("unit");
  }
  c = parse_ws();
  if (c == '}') {
    ++pos_;
    leave();
    return idx;
  }
  if (c < 0) fail("EOF while parsing an object");
  fail("expected value");
}

Value TextDe::parse_value() {
  int c = parse_ws();
  // Each value counts as it starts, containers included: with a limit of 3, [1,2,3] fails at its
  // last element, which is the fourth value. The end of the text is not counted, so it gets its
  // own error below.
  if (c != -1 && ++values_ > max_values_) peek_fail("more than " + std::to_string(max_values_) + " values");
  switch (c) {
    case -1: peek_fail("EOF while parsing a value");
    case 'n': ++pos_, ident("ull"); return Value();
    case 't': ++pos_, ident("rue"); return Value(true);
    case 'f': ++pos_, ident("alse"); return Value(false);
    case '"': {
      ++pos_;
      std::string s;
      parse_str(s);
      return Value(std::move(s));
    }
    case '[': {
      // Elements gather on a per-thread stack shared by all nesting levels,
      // so each array is allocated once at its final size.
      enter();
      ++pos_;
      auto& stack = scratch_values();
      // An index, not an iterator, because nested arrays push to the same vector and may move its
      // storage. In [1,[2,3]] the outer base is 0 and the inner one 1; the inner array takes 2 and
      // 3, cuts the stack back to 1, and is then pushed itself beside the 1.
      const std::size_t base = stack.size();
      while (next_element()) stack.push_back(parse_value());
      end_seq();
      Array a(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
              std::make_move_iterator(stack.end()));
      // Drops the moved-from slots, so the enclosing array finds just its own elements above its
      // base.
      stack.resize(base);
      return Value(std::move(a));
    }
    case '{': {
      enter();
      ++pos_;
      auto& stack = scratch_members();
      const std::size_t base = stack.size();
      std::string_view key;
      while (next_key(key)) {
        // Copied before the value is read, since a nested object would overwrite the buffer behind
        // the view.
        std::string k(key);
        member_value();
        Value v = parse_value();
        stack.emplace_back(std::move(k), std::move(v));
      }
      end_map();
      std::vector<Object::Member> members(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                                          std::make_move_iterator(stack.end()));
      stack.resize(base);
      // Members are handed over in text order, repeated keys included.
      return Value(Object::from_unsorted(std::move(members)));
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n = parse_number();
        switch (n.kind) {
          case Number::Kind::UInt: return Value(n.u);
          case Number::Kind::NegInt: return Value(n.i);
          case Number::Kind::Float: return Value(n.f);
        }
      }
      peek_fail("expected value");
  }
}

// Parses in full and discards the result, so a skipped value must still be well formed and counts
// towards the limit.
void TextDe::skip() { (void)parse_value(); }

Value TextDe::read_any() {
  auto& values = scratch_values();
  auto& members = scratch_members();
  // The stacks outlive a failed parse, so their sizes are noted and restored on any exception.
  // Otherwise elements left by the failed text would stay there for the life of the thread.
  const std::size_t vbase = values.size(), mbase = members.size();
  try {
    return parse_value();
  } catch (...) {
    values.resize(vbase);
    members.resize(mbase);
    throw;
  }
}

Result<Value> parse(std::string_view text) { return parse(text, SIZE_MAX); }

Result<Value> parse(std::string_view text, std::size_t max_values) {
  struct ReleaseScratch {
    // Keeps the per-thread stacks from holding on to the memory of a huge text.
    ~ReleaseScratch() {
      constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
      // made() looks without creating a stack on a thread that has none. One that still holds
      // elements is in use and is left alone. Swapping with an empty vector gives the memory back,
      // which emptying alone does not do.
      if (auto* v = ScratchValues::made(); v && v->empty() && v->capacity() * sizeof(Value) > kKeptBytes)
        std::vector<Value>().swap(*v);
      if (auto* m = ScratchMembers::made(); m && m->empty() && m->capacity() * sizeof(Object::Member) > kKeptBytes)
        std::vector<Object::Member>().swap(*m);
    }
  } release;
  try {
    TextDe d(text, max_values);
    Value v = d.read_any();
    // Rejects text after the first value, such as `1 2`.
    d.end();
    // The stacks are trimmed as `release` goes out of scope, on success and failure alike.
    return v;
  } catch (Error& e) {
    return Result<Value>::failure(std::move(e.message));
  }
}

}  // namespace tavrik::json
