#pragma once
// The JSON value: null, bools, the number kinds, strings, arrays and key-ordered objects.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik::json {

class Value;
using Array = std::vector<Value>;

// An object value: each key once, members kept in ascending byte order of the keys.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);

  // Inserts or replaces the member under key.
  Value& set(std::string key, Value value);
  Value& operator[](std::string_view key);  // inserts null when absent
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const Member& at_index(std::size_t i) const;

  // Builds from members in any order; a repeated key keeps its last value
  // and is remembered, so that a record reader can refuse it.
  static Object from_unsorted(std::vector<Member> members);
  // Whether `key` stood more than once in the members it was built from.
  bool repeated(std::string_view key) const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
  std::vector<std::string> repeated_;  // sorted; empty for almost every object
};

// A JSON value. Numbers are held as exactly one of three kinds: unsigned 64-bit,
// negative 64-bit (always below zero) or 64-bit float.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0)
        v_ = NegInt{static_cast<std::int64_t>(i)};
      else
        v_ = static_cast<std::uint64_t>(i);
    } else {
      v_ = static_cast<std::uint64_t>(i);
    }
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}  // exact widening
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(json::Array a) : v_(std::move(a)) {}
  Value(json::Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::NegInt || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::NegInt; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_negint() const { return std::get<NegInt>(v_).v; }
  double as_float() const { return std::get<double>(v_); }
  // Any number as a 64-bit float.
  double to_f64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const json::Array& as_array() const { return std::get<json::Array>(v_); }
  json::Array& as_array() { return std::get<json::Array>(v_); }
  const json::Object& as_object() const { return std::get<json::Object>(v_); }
  json::Object& as_object() { return std::get<json::Object>(v_); }

  // Member lookup on an object value; nullptr when absent or not an object.
  const Value* get(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  struct NegInt {
    std::int64_t v;
    friend bool operator==(NegInt a, NegInt b) { return a.v == b.v; }
  };
  std::variant<std::monostate, bool, std::uint64_t, NegInt, double, std::string, json::Array, json::Object> v_;
};

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }
// Defined here, where Value is complete.
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline const Object::Member& Object::at_index(std::size_t i) const { return members_[i]; }

}  // namespace tavrik::json
