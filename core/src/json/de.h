#pragma once
// The two readers behind every record conversion: TextDe reads JSON text as a
// stream and reports errors with their line and column; ValueDe reads a parsed
// Value. Both offer the same operations, so one codec serves both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"

namespace tavrik::json {

// A number as read: exactly one of the three kinds.
struct Number {
  enum class Kind : std::uint8_t { UInt, NegInt, Float };
  Kind kind = Kind::UInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

enum class Shape : std::uint8_t { Object, Array };

// "What was found" in type and range errors.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
std::string describe_value(const Value& v);

// Text of the variant error: unknown variant `x`, expected ...
std::string unknown_variant_message(std::string_view name, const std::string_view* names, std::size_t n);

inline constexpr int kMaxDepth = 128;

class TextDe {
 public:
  explicit TextDe(std::string_view text) : p_(text.data()), n_(text.size()) {}
  // Reads at most `max_values` values through read_any and skip; each member's
  // and element's value counts.
  TextDe(std::string_view text, std::size_t max_values) : p_(text.data()), n_(text.size()), max_values_(max_values) {}

  bool read_bool(std::string_view exp);
  void read_string(std::string& out, std::string_view exp);
  Number read_number(std::string_view exp);
  bool take_null();  // consumes a null when one is next
  Value read_any();
  void skip();
  std::size_t read_enum(const std::string_view* names, std::size_t n);

  Shape begin_struct(std::string_view exp);
  // A list of integers 0..255 written compactly ("[0,12,255]", no white space)
  // read at once; false, with nothing consumed, for any other text, which the
  // general reader then reads with its own errors.
  bool read_compact_bytes(std::vector<std::uint8_t>& out);
  void begin_seq(std::string_view exp);
  void begin_map(std::string_view exp);
  // Next key of the open object; the view lives until the next read.
  bool next_key(std::string_view& key);
  TextDe& member_value();  // reads the ':' before a member's value
  bool next_element();
  TextDe& element() { return *this; }
  void end_map();        // after next_key gave false
  void end_seq();        // after next_element gave false
  void end_fixed_seq();  // after a fixed number of elements: nothing more may follow
  void end();            // only white space may follow the value

  [[noreturn]] void fail(std::string msg) const;  // error at the current position
  [[noreturn]] void invalid_type(std::string_view exp);

 private:
  int peek() const { return pos_ < n_ ? static_cast<unsigned char>(p_[pos_]) : -1; }
  int parse_ws();
  [[noreturn]] void peek_fail(std::string msg) const;
  std::string position(std::size_t index) const;
  void enter();
  void leave() { --depth_; }
  void ident(const char* rest);
  Number parse_number();
  void parse_str(std::string& out);
  void parse_escape(std::string& out);
  unsigned hex4();
  Value parse_value();

  const char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t max_values_ = SIZE_MAX;
  std::size_t values_ = 0;
  bool first_[kMaxDepth + 2] = {};
  std::string key_;
  std::string scratch_;
};

class ValueDe {
 public:
  explicit ValueDe(const Value& v) : v_(&v) {}

  bool read_bool(std::string_view exp);
  void read_string(std::string& out, std::string_view exp);
  Number read_number(std::string_view exp);
  bool take_null() const { return v_->is_null(); }
  Value read_any() const { return *v_; }
  void skip() const {}
  std::size_t read_enum(const std::string_view* names, std::size_t n);

  Shape begin_struct(std::string_view exp);
  void begin_seq(std::string_view exp);
  void begin_map(std::string_view exp);
  bool next_key(std::string_view& key);
  ValueDe member_value() const { return ValueDe(obj_->at_index(idx_ - 1).second); }
  bool next_element();
  ValueDe element() const { return ValueDe((*arr_)[idx_ - 1]); }
  void end_map() {}
  void end_seq() {}
  void end_fixed_seq();
  void end() {}

  [[noreturn]] void fail(std::string msg) const;
  [[noreturn]] void invalid_type(std::string_view exp) const;

 private:
  const Value* v_;
  const Object* obj_ = nullptr;
  const Array* arr_ = nullptr;
  std::size_t idx_ = 0;
  bool again_ = false;  // the last key was repeated in its text: it is given once more
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool valid_utf8(std::string_view s);

// Parses JSON text into a value: a key repeated in an object keeps its last value.
Result<Value> parse(std::string_view text);
// The same, failing with "more than N values" beyond `max_values` values: a
// document costs a few dozen bytes a value, whatever the text spends on one.
Result<Value> parse(std::string_view text, std::size_t max_values);

}  // namespace tavrik::json
