/*
 * Converts C++ values to JSON text or Value trees and back, through a Codec picked by type at
 * compile time. A read works on any reader with the calls it uses, here TextDe for text and
 * ValueDe for a parsed value, and hands sub-readers to the codecs of elements and members. Errors
 * leave by d.fail as an Error, which read_json and read_value turn into a failed Result; code
 * after a d.fail counts on it not returning. Sequences, maps and records are read into a local and
 * moved out at the end, so a failed read leaves their target as it was.
 */
#pragma once
// The record framework. A field type has a Codec; a record declares its fields
// once in a RecordInfo specialisation and gets its readers (JSON text, parsed
// value, command argument) and its writers (text, value) from here. Include
// this header only where records are declared or converted.
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/de.h"
#include "json/result.h"
#include "json/value.h"
#include "json/write.h"

namespace tavrik::json {

// Declared but not defined, so that converting a type without a specialisation fails to compile. A
// codec gives the expected text for errors, read, write (which appends to the string) and
// to_value.
template <class T, class Enable = void>
struct Codec;

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class D>
  static void read(D& d, bool& out) {
    out = d.read_bool(expected);
  }
  static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class D>
  static void read(D& d, std::string& out) {
    d.read_string(out, expected);
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

// These names go into the error texts of checked_int, as in "expected u8".
template <class I>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else return "i64";
}

// An integer number within I's range; floats are type errors, integers
// outside the range value errors.
template <class I, class D>
I checked_int(const D& d, const Number& n) {
  constexpr std::string_view name = int_type_name<I>();
  // The kind says which member holds the number: u, i or f. The cases that fail have no break, as
  // d.fail does not return.
  switch (n.kind) {
    case Number::Kind::Float:
      d.fail("invalid type: " + describe_number(n) + ", expected " + std::string(name));
    case Number::Kind::UInt:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        d.fail("invalid value: " + describe_number(n) + ", expected " + std::string(name));
      return static_cast<I>(n.u);
    case Number::Kind::NegInt:
      // A negative number fits no unsigned type, so there is nothing to compare.
      if constexpr (std::is_unsigned_v<I>) {
        d.fail("invalid value: " + describe_number(n) + ", expected " + std::string(name));
      } else {
        // The lower bound is enough, as the number is negative: for an 8-bit I, -128 passes and
        // -129 is refused.
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          d.fail("invalid value: " + describe_number(n) + ", expected " + std::string(name));
        return static_cast<I>(n.i);
      }
  }
  return I{};
}

// char is kept out, so it does not get read or written as a number by this codec; bool has its own
// above.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static constexpr std::string_view expected = int_type_name<I>();
  template <class D>
  static void read(D& d, I& out) {
    out = checked_int<I>(d, d.read_number(expected));
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>)
      write_i64(out, v);
    else
      write_u64(out, v);
  }
  static Value to_value(I v) { return Value(v); }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  // Integers beyond 2^53 may round, as 9007199254740993 does to 9007199254740992; this is not an
  // error.
  static double from(const Number& n) {
    switch (n.kind) {
      case Number::Kind::UInt: return static_cast<double>(n.u);
      case Number::Kind::NegInt: return static_cast<double>(n.i);
      case Number::Kind::Float: break;
    }
    return n.f;
  }
  // A float of a value built in memory may be infinite or not a number; no
  // record stores one.
  template <class D>
  static void read(D& d, double& out) {
    Number n = d.read_number(expected);
    out = from(n);
    // The number is described from n, as it was read, and not from the converted value.
    if (!std::isfinite(out)) d.fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
  }
  static void write(std::string& out, double v) { write_f64(out, v); }
  // JSON has no number for an infinity or a NaN, so these become the same empty Value as an absent
  // optional.
  static Value to_value(double v) { return std::isfinite(v) ? Value(v) : Value(); }
};

template <>
struct Codec<float> {
  static constexpr std::string_view expected = "f32";
  // Nearest 32-bit value: integers directly, floats from their 64-bit value.
  // A number beyond the 32-bit range is refused: it would become an infinity,
  // be written as null and never read back; so is a value built in memory
  // that is not finite.
  template <class D>
  static float from(const D& d, const Number& n) {
    // Going through a double could round an integer twice. Integers need no check for infinity:
    // the largest, about 1.8e19, is far below the 32-bit limit of about 3.4e38.
    switch (n.kind) {
      case Number::Kind::UInt: return static_cast<float>(n.u);
      case Number::Kind::NegInt: return static_cast<float>(n.i);
      case Number::Kind::Float: break;
    }
    // A finite 1e39 becomes an infinity in this cast, so the test has to come after it.
    float f = static_cast<float>(n.f);
    if (!std::isfinite(f))
      d.fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
    return f;
  }
  template <class D>
  static void read(D& d, float& out) {
    out = from(d, d.read_number(expected));
  }
  static void write(std::string& out, float v) { write_f32(out, v); }
  // Widening is exact, so 0.1f is held as 0.10000000149011612 and not as 0.1.
  static Value to_value(float v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(); }
};

// Any JSON value, held unchanged.
template <>
struct Codec<Value> {
  static constexpr std::string_view expected = "any valid JSON value";
  template <class D>
  static void read(D& d, Value& out) {
    out = d.read_any();
  }
  static void write(std::string& out, const Value& v) { write_value(out, v); }
  static Value to_value(const Value& v) { return v; }
};

// ---- containers ------------------------------------------------------------

template <class X>
struct Codec<std::optional<X>> {
  static constexpr std::string_view expected = Codec<X>::expected;
  template <class D>
  static void read(D& d, std::optional<X>& out) {
    // Null is tried first, so that X's codec does not see it; an optional Value therefore reads
    // null as absent. A key missing from a record does not get here: the record's codec settles it
    // by the field's presence.
    if (d.take_null()) {
      out.reset();
      return;
    }
    X x{};
    Codec<X>::read(d, x);
    out = std::move(x);
  }
  static void write(std::string& out, const std::optional<X>& v) {
    if (v)
      Codec<X>::write(out, *v);
    else
      out.append("null");
  }
  static Value to_value(const std::optional<X>& v) { return v ? Codec<X>::to_value(*v) : Value(); }
};

// The compact path is compiled only for bytes and for readers that offer it. When it returns false
// the general loop starts over with begin_seq, so it must then have left the reader at the start
// of the sequence.
template <class X>
struct Codec<std::vector<X>> {
  static constexpr std::string_view expected = "a sequence";
  template <class D>
  static void read(D& d, std::vector<X>& out) {
    // Waveform lanes make up most of an analysis file.
    if constexpr (std::is_same_v<X, std::uint8_t> && requires { d.read_compact_bytes(out); })
      if (d.read_compact_bytes(out)) return;
    d.begin_seq(expected);
    std::vector<X> r;
    while (d.next_element()) {
      // A new X for each element, so that nothing of the element before is carried over.
      X x{};
      auto&& e = d.element();
      Codec<X>::read(e, x);
      r.push_back(std::move(x));
    }
    d.end_seq();
    out = std::move(r);
  }
  static void write(std::string& out, const std::vector<X>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& x : v) {
      if (!first) out.push_back(',');
      first = false;
      Codec<X>::write(out, x);
    }
    out.push_back(']');
  }
  static Value to_value(const std::vector<X>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& x : v) a.push_back(Codec<X>::to_value(x));
    return Value(std::move(a));
  }
};

// A pair of 64-bit floats as a two-element array.
template <>
struct Codec<std::array<double, 2>> {
  static constexpr std::string_view expected = "an array of length 2";
  template <class D>
  static void read(D& d, std::array<double, 2>& out) {
    d.begin_seq(expected);
    std::array<double, 2> r{};
    for (std::size_t i = 0; i < 2; ++i) {
      // The index is also the number of elements found: [1.5] fails at i = 1 with "invalid length
      // 1, expected an array of length 2".
      if (!d.next_element()) d.fail("invalid length " + std::to_string(i) + ", expected " + std::string(expected));
      auto&& e = d.element();
      Codec<double>::read(e, r[i]);
    }
    d.end_fixed_seq();
    out = r;
  }
  static void write(std::string& out, const std::array<double, 2>& v) {
    out.push_back('[');
    write_f64(out, v[0]);
    out.push_back(',');
    write_f64(out, v[1]);
    out.push_back(']');
  }
  // Goes through the codec of double, so an element that is not finite becomes an empty Value here
  // too.
  static Value to_value(const std::array<double, 2>& v) {
    return Value(Array{Codec<double>::to_value(v[0]), Codec<double>::to_value(v[1])});
  }
};

// A map from text to text; a key repeated in text replaces the earlier value.
template <>
struct Codec<std::map<std::string, std::string>> {
  using M = std::map<std::string, std::string>;
  static constexpr std::string_view expected = "a map";
  template <class D>
  static void read(D& d, M& out) {
    d.begin_map(expected);
    M r;
    std::string_view key;
    while (d.next_key(key)) {
      // Copied before the value is read, so that the entry does not depend on how long the reader
      // keeps the view valid.
      std::string k(key);
      auto&& sub = d.member_value();
      std::string v;
      sub.read_string(v, "a string");
      r.insert_or_assign(std::move(k), std::move(v));
    }
    d.end_map();
    out = std::move(r);
  }
  static void write(std::string& out, const M& v) {
    out.push_back('{');
    bool first = true;
    // std::map walks its keys in sorted order, so equal maps give the same text whatever order
    // they were filled in.
    for (const auto& [k, s] : v) {
      write_key(out, first, k);
      write_string(out, s);
    }
    out.push_back('}');
  }
  static Value to_value(const M& v) {
    Object o;
    for (const auto& [k, s] : v) o.set(k, Value(s));
    return Value(std::move(o));
  }
};

// ---- enumerations ----------------------------------------------------------

// Specialise with `static constexpr std::array<std::string_view, N> names`,
// in declaration order; the enumeration's values are 0..N-1.
template <class E>
struct EnumInfo;

// Chosen for a type whose EnumInfo has names. The position in names is the enumeration's value in
// both directions, so a new value needs its name at the same place.
template <class E>
  requires requires { EnumInfo<E>::names; }
struct Codec<E> {
  static constexpr std::string_view expected = "variant identifier";
  static constexpr const auto& names = EnumInfo<E>::names;
  template <class D>
  static void read(D& d, E& out) {
    out = static_cast<E>(d.read_enum(names.data(), names.size()));
  }
  // v must be one of the named values, as the index is not checked.
  static std::string_view name(E v) { return names[static_cast<std::size_t>(v)]; }
  static void write(std::string& out, E v) { write_string(out, name(v)); }
  static Value to_value(E v) { return Value(name(v)); }
};

// ---- records ---------------------------------------------------------------

enum class Presence : std::uint8_t { Default, Optional, Required };

// The codec is part of the type, so each field's conversion is settled at compile time; the key
// and the member pointer are plain values.
template <class T, class M, class C>
struct FieldDef {
  using codec = C;
  std::string_view key;
  M T::*member;
  // For a key missing from an object, Default keeps the value of record_default, Optional empties
  // an optional member and Required fails.
  Presence presence;
  bool omit_when_absent;  // optional fields: leave the key out instead of null
};

// field("key", &T::member[, presence]); an explicit codec may be given first.
template <class C = void, class T, class M>
constexpr auto field(std::string_view key, M T::*member, Presence presence = Presence::Default,
                     bool omit_when_absent = false) {
  using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  // With C left void, the member's type picks the codec. A codec given explicitly is called in the
  // same way, so it needs read, write and to_value for M.
  return FieldDef<T, M, Cd>{key, member, presence, omit_when_absent};
}

// Specialise with `static constexpr std::string_view name` and
// `static constexpr auto fields = std::make_tuple(field(...), ...)`.
// An optional `static T make_default()` gives the defaults of missing keys;
// otherwise T{} does.
template <class T>
struct RecordInfo;

// Calls f(index, field) in declaration order. The index is an integral_constant, so it works as a
// constant or as a number. The walk cannot be left early, so callers that are finished return at
// once from the remaining calls by a flag of their own.
template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class T>
T record_default() {
  if constexpr (requires { RecordInfo<T>::make_default(); })
    return RecordInfo<T>::make_default();
  else
    return T{};
}

// A record is read from an object by key, or from an array by position. Reordering the fields in
// RecordInfo thus changes what an array means, and also the order in which write puts the keys.
template <class T>
  requires requires { RecordInfo<T>::fields; }
struct Codec<T> {
  using Info = RecordInfo<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Info::fields)>>;
  // Joined on first use and then kept, so that each record read does not build it again.
  static const std::string& expected_text() {
    static const std::string s = "struct " + std::string(Info::name);
    return s;
  }
  static constexpr std::string_view expected = Info::name;

  template <class D>
  static void read(D& d, T& out) {
    // Starts from the defaults, so that fields not found in the input already hold their values.
    T rec = record_default<T>();
    if (d.begin_struct(expected_text()) == Shape::Object) {
      // One bit per field, by its index: it finds a key given twice and, after the last key, the
      // fields that were not given.
      std::bitset<N> seen;
      std::string_view key;
      while (d.next_key(key)) {
        bool matched = false;
        for_each_field(Info::fields, [&](auto idx, const auto& f) {
          // matched is tested first: once the member's codec has read on, the view in key may no
          // longer hold, and the remaining fields must not compare with it.
          if (matched || f.key != key) return;
          matched = true;
          // Unlike the text map above, a record refuses a repeated key, even with an equal value.
          if (seen[idx]) d.fail("duplicate field `" + std::string(key) + "`");
          seen[idx] = true;
          auto&& sub = d.member_value();
          std::decay_t<decltype(f)>::codec::read(sub, rec.*(f.member));
        });
        // Unknown keys are accepted, but their value must still be passed over before the next key
        // can be read.
        if (!matched) {
          auto&& sub = d.member_value();
          sub.skip();
        }
      }
      for_each_field(Info::fields, [&](auto idx, const auto& f) {
        if (seen[idx]) return;
        if (f.presence == Presence::Required) d.fail("missing field `" + std::string(f.key) + "`");
        // The defaults may have given the optional a value; for Optional presence a missing key
        // means none, so it is emptied. Members without reset() compile to nothing here.
        if constexpr (requires { (rec.*(f.member)).reset(); })
          if (f.presence == Presence::Optional) (rec.*(f.member)).reset();
      });
      d.end_map();
    } else {
      // Remembers that the array ran out, so that next_element is not asked again. Later fields
      // keep their defaults unless Required: with three fields and [1,2], a required third fails
      // with "invalid length 2" and "with 3 elements".
      bool ended = false;
      for_each_field(Info::fields, [&](auto idx, const auto& f) {
        if (!ended && d.next_element()) {
          auto&& e = d.element();
          std::decay_t<decltype(f)>::codec::read(e, rec.*(f.member));
          return;
        }
        ended = true;
        if (f.presence == Presence::Required)
          d.fail("invalid length " + std::to_string(idx()) + ", expected " + expected_text() + " with " +
                 std::to_string(N) + " elements");
      });
      d.end_fixed_seq();
    }
    out = std::move(rec);
  }

  static void write(std::string& out, const T& v) {
    out.push_back('{');
    bool first = true;
    for_each_field(Info::fields, [&](auto, const auto& f) {
      // has_value() exists only on optional-like members, so omit_when_absent has no effect on
      // others. Without it, an absent optional is written as null.
      if constexpr (requires { (v.*(f.member)).has_value(); })
        if (f.omit_when_absent && !(v.*(f.member)).has_value()) return;
      write_key(out, first, f.key);
      std::decay_t<decltype(f)>::codec::write(out, v.*(f.member));
    });
    out.push_back('}');
  }

  // Leaves out the same keys as write, so that text and value agree on which members are there.
  static Value to_value(const T& v) {
    Object o;
    for_each_field(Info::fields, [&](auto, const auto& f) {
      if constexpr (requires { (v.*(f.member)).has_value(); })
        if (f.omit_when_absent && !(v.*(f.member)).has_value()) return;
      o.set(std::string(f.key), std::decay_t<decltype(f)>::codec::to_value(v.*(f.member)));
    });
    return Value(std::move(o));
  }
};

// ---- entry points ----------------------------------------------------------

// Reads a whole JSON text as T; errors carry their line and column.
template <class T>
Result<T> read_json(std::string_view text) {
  // Only Error becomes a failed Result; others, such as std::bad_alloc, pass through to the
  // caller.
  try {
    TextDe d(text);
    T v{};
    Codec<T>::read(d, v);
    // The codec stops where its value ends, so the rest of the text is left to this call.
    // read_value has no such step, as a Value has no text after it.
    d.end();
    return v;
  } catch (Error& e) {
    return Result<T>::failure(std::move(e.message));
  }
}

// Reads a parsed value as T (settings patches, pads files, command arguments).
template <class T>
Result<T> read_value(const Value& value) {
  try {
    ValueDe d(value);
    T v{};
    Codec<T>::read(d, v);
    return v;
  } catch (Error& e) {
    return Result<T>::failure(std::move(e.message));
  }
}

template <class T>
std::string write_json(const T& v) {
  return build_text([&](std::string& out) { Codec<T>::write(out, v); });
}

// Appends to what out already holds, so that a larger text can be built piece by piece.
template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

// Writes one member of an object being written as text.
template <class T>
void write_member(std::string& out, bool& first, std::string_view key, const T& v) {
  // The caller writes the braces and passes the same first, true at the start, for every member of
  // one object.
  write_key(out, first, key);
  Codec<T>::write(out, v);
}

}  // namespace tavrik::json
