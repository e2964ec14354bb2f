#include "json/write.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrik::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Escape class per byte: 0 plain, 1 short escape, 2 \u00xx.
struct EscapeTable {
  unsigned char cls[256];
  char short_char[256];
  constexpr EscapeTable() : cls(), short_char() {
    for (int c = 0; c < 0x20; ++c) cls[c] = 2;
    cls['"'] = 1, short_char['"'] = '"';
    cls['\\'] = 1, short_char['\\'] = '\\';
    cls[0x08] = 1, short_char[0x08] = 'b';
    cls[0x09] = 1, short_char[0x09] = 't';
    cls[0x0A] = 1, short_char[0x0A] = 'n';
    cls[0x0C] = 1, short_char[0x0C] = 'f';
    cls[0x0D] = 1, short_char[0x0D] = 'r';
  }
};
constexpr EscapeTable kEscapes;

// Lays out shortest digits `digits` with decimal exponent `exp` (power of ten
// of the first digit): plain within [lo, hi], exponent form otherwise.
void layout(std::string& out, bool negative, std::string_view digits, int exp, int lo, int hi) {
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      if (n <= exp + 1) {
        out.append(digits);
        out.append(static_cast<std::size_t>(exp + 1 - n), '0');
        out.append(".0");
      } else {
        out.append(digits.substr(0, static_cast<std::size_t>(exp + 1)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(exp + 1)));
      }
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp < 0 ? -exp : exp);
  out.append(buf, r.ptr);
}

// Splits to_chars' shortest scientific form ("-1.2345e-07") into digits and exponent.
template <class F>
void write_float(std::string& out, F v, int lo, int hi) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  bool negative = false;
  if (*p == '-') negative = true, ++p;
  char digits[40];
  int nd = 0;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < r.ptr) {
    ++p;  // 'e'
    bool eneg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, r.ptr, exp);
    if (eneg) exp = -exp;
  }
  layout(out, negative, std::string_view(digits, static_cast<std::size_t>(nd)), exp, lo, hi);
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
    out.append(run, p);
    if (cls == 1) {
      out.push_back('\\');
      out.push_back(kEscapes.short_char[c]);
    } else {
      char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(e, 6);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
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

std::string to_text(const Value& v) {
  std::string s;
  write_value(s, v);
  return s;
}

}  // namespace tavrik::json
