#pragma once
// Compact JSON text: strings, the number forms and whole values.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tavrik::json {

// Compact JSON text writing. All functions append to `out`.
void write_string(std::string& out, std::string_view s);  // quoted, escaped
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
void write_f64(std::string& out, double v);  // shortest digits; null when not finite
void write_f32(std::string& out, float v);   // shortest digits of the 32-bit value
void write_value(std::string& out, const Value& v);

// The number forms of the writer, without null for non-finite values
// ("inf", "-inf", "NaN" instead); used in error texts.
std::string format_f64(double v);

std::string to_text(const Value& v);

// A per-thread buffer that keeps its capacity between texts, so building a
// large text does not grow (and copy) a fresh string step by step.
std::string& text_scratch();
void release_text_scratch();  // drops the buffer when it grew very large

// Builds a text with `write(out)` in the scratch buffer and returns a copy.
template <class F>
std::string build_text(F&& write) {
  std::string& buf = text_scratch();
  buf.clear();
  write(buf);
  std::string out(buf);
  release_text_scratch();
  return out;
}

// Writes ",", the key and ":" (no comma for the first member) into an object being written.
inline void write_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  write_string(out, key);
  out.push_back(':');
}

}  // namespace tavrik::json
