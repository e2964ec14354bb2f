/*
 * Reads typed data out of a Value that is already built, by moving a cursor over it. begin_struct,
 * begin_seq or begin_map points the cursor at the value's own members or elements, and next_key or
 * next_element then advances it, so a begin call has to come first. The containers are borrowed,
 * not copied, so the Value must outlive the reading. A mismatch ends in fail, which throws Error.
 */
#include "json/de.h"

namespace tavrik::json {

void ValueDe::fail(std::string msg) const { throw Error{std::move(msg)}; }

void ValueDe::invalid_type(std::string_view exp) const {
  fail("invalid type: " + describe_value(*v_) + ", expected " + std::string(exp));
}

bool ValueDe::read_bool(std::string_view exp) {
  if (!v_->is_bool()) invalid_type(exp);
  return v_->as_bool();
}

void ValueDe::read_string(std::string& out, std::string_view exp) {
  if (!v_->is_string()) invalid_type(exp);
  out = v_->as_string();
}

// The number keeps the kind it is stored in, with no conversion; the default branch throws, so n
// is filled whenever it is returned.
Number ValueDe::read_number(std::string_view exp) {
  Number n;
  switch (v_->kind()) {
    case Value::Kind::UInt: n.kind = Number::Kind::UInt, n.u = v_->as_uint(); break;
    case Value::Kind::NegInt: n.kind = Number::Kind::NegInt, n.i = v_->as_negint(); break;
    case Value::Kind::Float: n.kind = Number::Kind::Float, n.f = v_->as_float(); break;
    default: invalid_type(exp);
  }
  return n;
}

// Accepts a name as a plain string or as the single key of an object, and returns its index in
// names.
std::size_t ValueDe::read_enum(const std::string_view* names, std::size_t n) {
  const std::string* name = nullptr;
  const Value* inner = nullptr;
  if (v_->is_string()) {
    name = &v_->as_string();
  } else if (v_->is_object()) {
    const Object& o = v_->as_object();
    if (o.size() != 1) fail("invalid value: map, expected map with a single key");
    name = &o.at_index(0).first;
    inner = &o.at_index(0).second;
  } else {
    invalid_type("string or map");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (names[i] != *name) continue;
    // A variant here carries no data: {"a":null} reads like "a", while {"a":1} fails with
    // "expected unit".
    if (inner && !inner->is_null()) ValueDe(*inner).invalid_type("unit");
    return i;
  }
  fail(unknown_variant_message(*name, names, n));
}

Shape ValueDe::begin_struct(std::string_view exp) {
  if (v_->is_object()) {
    obj_ = &v_->as_object();
    idx_ = 0;
    again_ = false;
    return Shape::Object;
  }
  if (v_->is_array()) {
    arr_ = &v_->as_array();
    idx_ = 0;
    return Shape::Array;
  }
  invalid_type(exp);
}

void ValueDe::begin_seq(std::string_view exp) {
  if (!v_->is_array()) invalid_type(exp);
  arr_ = &v_->as_array();
  idx_ = 0;
}

void ValueDe::begin_map(std::string_view exp) {
  if (!v_->is_object()) invalid_type(exp);
  obj_ = &v_->as_object();
  idx_ = 0;
  again_ = false;
}

// A key that its text held twice comes twice, so that a record reader fails
// on it as it does when reading the text itself.
bool ValueDe::next_key(std::string_view& key) {
  // idx_ has already moved past the repeated member, hence the - 1. The flag is cleared first, so
  // a key written three times still comes just twice.
  if (again_) {
    again_ = false;
    key = obj_->at_index(idx_ - 1).first;
    return true;
  }
  if (idx_ >= obj_->size()) return false;
  key = obj_->at_index(idx_++).first;
  again_ = obj_->repeated(key);
  return true;
}

bool ValueDe::next_element() {
  if (idx_ >= arr_->size()) return false;
  ++idx_;
  return true;
}

// idx_ counts the elements taken through next_element: with three in the array and two taken, this
// fails.
void ValueDe::end_fixed_seq() {
  if (idx_ < arr_->size())
    fail("invalid length " + std::to_string(arr_->size()) + ", expected fewer elements in array");
}

}  // namespace tavrik::json
