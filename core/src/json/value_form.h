#pragma once
// Writes a record as the text of its JSON value (json::to_value, then the
// text writer) without building the value: objects with their keys in
// ascending byte order, numbers as the value holds them. For large answers
// whose tree would cost more than the text.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/codec.h"
#include "json/write.h"

namespace tavrik::json {

template <class C, class M>
void write_value_form(std::string& out, const M& v);

namespace value_form {

template <class T>
struct VectorOf {};
template <class X>
struct VectorOf<std::vector<X>> {
  using type = X;
};
template <class T>
struct OptionalOf {};
template <class X>
struct OptionalOf<std::optional<X>> {
  using type = X;
};

// The field indices of a record in ascending byte order of their keys.
template <class T>
const auto& key_order() {
  constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(RecordInfo<T>::fields)>>;
  static const std::array<std::size_t, N> order = [] {
    std::array<std::string_view, N> keys{};
    for_each_field(RecordInfo<T>::fields, [&](auto idx, const auto& f) { keys[idx] = f.key; });
    std::array<std::size_t, N> o{};
    for (std::size_t i = 0; i < N; ++i) o[i] = i;
    std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return o;
  }();
  return order;
}

template <class T>
void write_record(std::string& out, const T& v) {
  out.push_back('{');
  bool first = true;
  for (const std::size_t at : key_order<T>()) {
    for_each_field(RecordInfo<T>::fields, [&](auto idx, const auto& f) {
      if (idx() != at) return;
      if constexpr (requires { (v.*(f.member)).has_value(); })
        if (f.omit_when_absent && !(v.*(f.member)).has_value()) return;
      write_key(out, first, f.key);
      using FieldCodec = typename std::decay_t<decltype(f)>::codec;
      write_value_form<FieldCodec>(out, v.*(f.member));
    });
  }
  out.push_back('}');
}

}  // namespace value_form

// The text of C::to_value(v): records, lists and optional values of their
// default codecs are written part by part, everything else through its value.
template <class C, class M>
void write_value_form(std::string& out, const M& v) {
  constexpr bool own = std::is_same_v<C, Codec<M>>;
  if constexpr (own && requires { RecordInfo<M>::fields; }) {
    value_form::write_record(out, v);
  } else if constexpr (own && requires { typename value_form::VectorOf<M>::type; }) {
    using X = typename value_form::VectorOf<M>::type;
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out.push_back(',');
      write_value_form<Codec<X>>(out, v[i]);
    }
    out.push_back(']');
  } else if constexpr (own && requires { typename value_form::OptionalOf<M>::type; }) {
    if (v)
      write_value_form<Codec<typename value_form::OptionalOf<M>::type>>(out, *v);
    else
      out.append("null");
  } else {
    write_value(out, C::to_value(v));
  }
}

template <class T>
void write_as_value(std::string& out, const T& v) {
  write_value_form<Codec<T>>(out, v);
}

}  // namespace tavrik::json
