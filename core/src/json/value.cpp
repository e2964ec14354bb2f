/*
 * Keeps an object's members in one vector sorted by key, so lookup, insertion and removal all
 * start from the same binary search. Adding keys one by one shifts the members behind each new
 * one; from_unsorted instead sorts a whole list once, folds equal keys together and notes which
 * ones were repeated.
 */
#include "json/value.h"

#include <algorithm>

namespace tavrik::json {

namespace {
// Lets lower_bound compare a stored member with a bare key, without building a std::string for the
// search.
struct KeyLess {
  bool operator()(const Object::Member& m, std::string_view k) const { return std::string_view(m.first) < k; }
};
}  // namespace

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const auto& m : members) set(m.first, m.second);
}

// The returned reference points into the vector, so a later insertion or erase may leave it
// dangling.
Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  // lower_bound stopped at the first key not below this one, so inserting there keeps the order.
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

Value& Object::operator[](std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->first == key) return it->second;
  return members_.emplace(it, std::string(key), Value())->second;
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

Object Object::from_unsorted(std::vector<Member> members) {
  // Stable sort keeps written order among equal keys; the last one wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  Object o;
  o.members_.reserve(members.size());
  for (auto& m : members) {
    if (!o.members_.empty() && o.members_.back().first == m.first) {
      o.members_.back().second = std::move(m.second);
      // Equal keys are adjacent here, so comparing with the last entry suffices and repeated_
      // comes out sorted, as repeated() needs. Members a:1, b:2, a:3, a:4 give a:4, b:2 and one
      // "a" in repeated_.
      if (o.repeated_.empty() || o.repeated_.back() != m.first) o.repeated_.push_back(m.first);
    } else
      o.members_.push_back(std::move(m));
  }
  return o;
}

bool Object::repeated(std::string_view key) const {
  return !repeated_.empty() && std::binary_search(repeated_.begin(), repeated_.end(), key, std::less<>{});
}

// Integers beyond 2^53 may be rounded; a value that is not a number gives 0.0.
double Value::to_f64() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::NegInt: return static_cast<double>(as_negint());
    case Kind::Float: return as_float();
    default: return 0.0;
  }
}

const Value* Value::get(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

}  // namespace tavrik::json
