#include "json/write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/per_thread.h"

namespace tavrik::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Escape class per byte: 0 plain, 1 short escape, 2 \u00xx.
struct EscapeTable {
  unsigned char cls[256];
  char short_char[256];
  constexpr EscapeTable() : cls(), short_char() {
    for (int c = 0; c < 0x20; ++c) cls[c] = 2;
    cls[0x22] = 1, short_char[0x22] = '"';
    cls[0x5C] = 1, short_char[0x5C] = '\\';
    cls[0x08] = 1, short_char[0x08] = 'b';
    cls[0x09] = 1, short_char[0x09] = 't';
    cls[0x0A] = 1, short_char[0x0A] = 'n';
    cls[0x0C] = 1, short_char[0x0C] = 'f';
    cls[0x0D] = 1, short_char[0x0D] = 'r';
  }
};
constexpr EscapeTable kEscapes;

// Lays out shortest digits with decimal exponent `exp` (power of ten of the
// first digit): plain within [lo, hi], exponent form otherwise. Returns the end.
char* layout(char* o, bool negative, const char* digits, int n, int exp, int lo, int hi) {
  if (negative) *o++ = '-';
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      if (n <= exp + 1) {
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
        std::memset(o, '0', static_cast<std::size_t>(exp + 1 - n));
        o += exp + 1 - n;
        *o++ = '.';
        *o++ = '0';
      } else {
        std::memcpy(o, digits, static_cast<std::size_t>(exp + 1));
        o += exp + 1;
        *o++ = '.';
        std::memcpy(o, digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
        o += n - exp - 1;
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', static_cast<std::size_t>(-exp - 1));
      o += -exp - 1;
      std::memcpy(o, digits, static_cast<std::size_t>(n));
      o += n;
    }
    return o;
  }
  *o++ = digits[0];
  if (n > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
    o += n - 1;
  }
  *o++ = 'e';
  *o++ = exp < 0 ? '-' : '+';
  return std::to_chars(o, o + 8, exp < 0 ? -exp : exp).ptr;
}

// Splits to_chars' shortest scientific form ("-1.2345e-07") into digits and
// exponent, then lays them out.
template <class F>
void write_float(std::string& out, F v, int lo, int hi) {
  char sci[48];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  bool negative = false;
  if (*p == '-') negative = true, ++p;
  char digits[40];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    bool eneg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;
  }
  char buf[64];
  char* o = layout(buf, negative, digits, nd, exp, lo, hi);
  out.append(buf, static_cast<std::size_t>(o - buf));
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    unsigned char cls = kEscapes.cls[c];
    if (cls == 0) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (cls == 1) {
      out.push_back('\\');
      out.push_back(kEscapes.short_char[c]);
    } else {
      char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(e, 6);
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Fast path for values from 1e-5 to below 1e15 whose shortest form has at
// most 15 significant digits (most values met in practice). The candidate is
// d rounded to 15 digits; m / 10^p is a correctly rounded division of exact
// operands, so comparing it with d is an exact round-trip test. When it holds,
// the candidate without its trailing zeros is the shortest form: with at most
// 15 digits only one candidate lies within half a unit of d.
bool write_f64_short(std::string& out, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-5 && a < 1e15)) return false;
  // floor(log10 a): an estimate from the binary exponent, then corrected.
  static constexpr double kDecades[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4, 1e5,
                                        1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // a is normal here
  int e10 = (e2 * 1233) >> 12;                                      // floor(e2 * log10(2)), off by at most one
  e10 = std::clamp(e10, -5, 14);
  while (e10 > -5 && a < kDecades[e10 + 5]) --e10;
  while (e10 < 14 && a >= kDecades[e10 + 6]) ++e10;
  const int p = 14 - e10;
  if (p < 0 || p > 22) return false;
  const double scaled = a * kPow10[p];
  if (!(scaled < 1e15)) return false;
  auto m = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(m) / kPow10[p] != a) return false;
  int pp = p;
  // Trailing zeros off, in large steps first.
  if (pp >= 8 && m % 100000000 == 0) m /= 100000000, pp -= 8;
  if (pp >= 4 && m % 10000 == 0) m /= 10000, pp -= 4;
  if (pp >= 2 && m % 100 == 0) m /= 100, pp -= 2;
  while (pp > 0 && m % 10 == 0) m /= 10, --pp;
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, m).ptr;
  const int n = static_cast<int>(end - digits);
  char buf[64];
  char* o = layout(buf, v < 0, digits, n, n - 1 - pp, -5, 15);
  out.append(buf, static_cast<std::size_t>(o - buf));
  return true;
}

}  // namespace

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (write_f64_short(out, v)) return;
  write_float(out, v, -5, 15);
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  write_float(out, v, -6, 12);
}

std::string format_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s;
  write_f64(s, v);
  return s;
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out.append("null"); break;
    case Value::Kind::Bool: out.append(v.as_bool() ? "true" : "false"); break;
    case Value::Kind::UInt: write_u64(out, v.as_uint()); break;
    case Value::Kind::NegInt: write_i64(out, v.as_negint()); break;
    case Value::Kind::Float: write_f64(out, v.as_float()); break;
    case Value::Kind::String: write_string(out, v.as_string()); break;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        write_key(out, first, k);
        write_value(out, e);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string& text_scratch() { return PerThread<struct TextTag, std::string>::get(); }

void release_text_scratch() {
  std::string& buf = text_scratch();
  if (buf.capacity() > (std::size_t{64} << 20)) std::string().swap(buf);
}

std::string to_text(const Value& v) {
  return build_text([&](std::string& out) { write_value(out, v); });
}

}  // namespace tavrik::json
