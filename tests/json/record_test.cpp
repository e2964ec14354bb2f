// The record framework: key matching, defaults, field types and their errors,
// the array form and both writers, over a probe record holding every field type.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/codec.h"

namespace probe {

// EnumInfo ties these to their JSON names by position alone, so the order here and in its names
// array must agree. Having three of them brings out the longer error wording, "expected one of
// `trigger`, `flash`, `float`".
enum class Mode { Trigger, Flash, Float };
// With just two names, an unknown one is answered by "expected `rec` or `play`" instead of a list.
// EnumerationForms also reads this type on its own, outside a record.
enum class When { Rec, Play };

// Nested in Probe so that a fault one level down, such as {"inner":{"every":true}}, must come back
// with the inner field's own message, "expected u32".
struct Inner {
  bool on = false;
  std::uint32_t every = 4;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Many defaults differ from zero or empty, so a member left alone can be told from one that was
// cleared. A changed default, or a member added or moved, must be carried into kDefaultText; the
// latter two also alter the positional array in ArrayForm.
struct Probe {
  bool flag = true;
  std::string name = "x";
  std::uint8_t u8 = 1;
  std::uint16_t port = 8080;
  std::uint32_t u32 = 2;
  std::int32_t i32 = -3;
  float f32 = 0.5f;
  double f64 = 1.0;
  std::optional<double> bpm;
  std::vector<std::string> lanes{"kick"};
  std::array<double, 2> range{0.0, 1.0};
  std::map<std::string, std::string> keys;
  Mode mode = Mode::Trigger;
  When when = When::Rec;
  Inner inner;
  tavrik::json::Value any;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// Both fields are Required, unlike Probe's, so this is the record that can fail with "missing
// field" or with too short an array.
struct Pair {
  std::string type;
  std::int32_t v = 0;
};

}  // namespace probe

namespace tavrik::json {
template <>
struct EnumInfo<probe::Mode> {
  // The index is the enumerator's value: entry 1, "flash", must read as Mode::Flash.
  static constexpr std::array<std::string_view, 3> names{"trigger", "flash", "float"};
};
template <>
struct EnumInfo<probe::When> {
  static constexpr std::array<std::string_view, 2> names{"rec", "play"};
};
template <>
struct RecordInfo<probe::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(field("on", &probe::Inner::on), field("every", &probe::Inner::every));
};
template <>
struct RecordInfo<probe::Probe> {
  using P = probe::Probe;
  static constexpr std::string_view name = "Probe";
  // The tuple's order is both the order in which write_json emits the keys and the meaning of
  // positions in the array form: "mode" stands 13th here, so the 13th array element sets it. bpm
  // is marked Optional, and null is a valid value for it, while null for f64 is a type error.
  static constexpr auto fields = std::make_tuple(
      field("flag", &P::flag), field("name", &P::name), field("u8", &P::u8), field("port", &P::port),
      field("u32", &P::u32), field("i32", &P::i32), field("f32", &P::f32), field("f64", &P::f64),
      field("bpm", &P::bpm, Presence::Optional), field("lanes", &P::lanes), field("range", &P::range),
      field("keys", &P::keys), field("mode", &P::mode), field("when", &P::when), field("inner", &P::inner),
      field("any", &P::any));
};
template <>
struct RecordInfo<probe::Pair> {
  static constexpr std::string_view name = "Pair";
  // With both fields absent, the one listed first is reported, so {} gives "missing field `type`".
  static constexpr auto fields = std::make_tuple(field("type", &probe::Pair::type, Presence::Required),
                                                 field("v", &probe::Pair::v, Presence::Required));
};
}  // namespace tavrik::json

namespace {

using namespace tavrik::json;
using probe::Probe;

// Unset bpm and the null Value are written as null instead of being left out, and whole floats
// keep their ".0". DefaultsAndWrittenOrder compares this byte for byte, so it must hold no extra
// white space.
const char* kDefaultText =
    R"({"flag":true,"name":"x","u8":1,"port":8080,"u32":2,"i32":-3,"f32":0.5,"f64":1.0,"bpm":null,)"
    R"("lanes":["kick"],"range":[0.0,1.0],"keys":{},"mode":"trigger","when":"rec","inner":{"on":false,"every":4},"any":null})";

// Reads through the text form and through the value form of the same text.
struct Both {
  // Errors from this path end in " at line L column C".
  Result<Probe> text;
  // A record error from this path has no position, since a parsed Value is read instead of text.
  Result<Probe> value;
};
Both read_both(const std::string& text) {
  auto parsed = parse(text);
  // If the text does not even parse, the value side carries the parse error, so both members hold
  // a result whatever the input.
  return {read_json<Probe>(text), parsed ? read_value<Probe>(*parsed) : Result<Probe>::failure(parsed.error())};
}

TEST(Record, DefaultsAndWrittenOrder) {
  EXPECT_EQ(write_json(Probe{}), kDefaultText);
  // An empty array is a record with no positions given, so it yields the defaults just as an empty
  // object does.
  for (const char* t : {"{}", "[]", " \n{ } "}) {
    auto b = read_both(t);
    ASSERT_TRUE(b.text.ok()) << b.text.error();
    ASSERT_TRUE(b.value.ok()) << b.value.error();
    EXPECT_EQ(*b.text, Probe{});
    EXPECT_EQ(*b.value, Probe{});
  }
  // Reading the written defaults and writing them again must give the same bytes, which covers the
  // nulls for bpm and any as well.
  auto back = read_json<Probe>(kDefaultText);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(write_json(*back), kDefaultText);
}

TEST(Record, UnknownAndMiscasedKeysAreSkipped) {
  // "Name" comes first and must not count as "name": if matching ignored case, this would fail as
  // a duplicate or leave "y". The nested value under "extra" has to be passed over whole for the
  // later "name" to be found.
  auto b = read_both(R"({"Name":"y","extra":{"deep":[1,{"x":null}]},"name":"z","zz":1e5})");
  ASSERT_TRUE(b.text.ok()) << b.text.error();
  EXPECT_EQ(b.text->name, "z");
  ASSERT_TRUE(b.value.ok());
  EXPECT_EQ(b.value->name, "z");
  // A skipped value must still be well-formed JSON.
  auto bad = read_json<Probe>(R"({"extra":[1,,2]})");
  // Column 13 is the second comma, where the list's next element should begin.
  EXPECT_EQ(bad.error(), "expected value at line 1 column 13");
}

TEST(Record, DuplicateKeysFailInTextAndInTheParsedValue) {
  const std::string t = R"({"name":"vi","name":"en"})";
  auto b = read_both(t);
  // Column 19 is the closing quote of the second "name": the repeat is reported once its key is
  // read, before its value.
  EXPECT_EQ(b.text.error(), "duplicate field `name` at line 1 column 19");
  EXPECT_EQ(b.value.error(), "duplicate field `name`");
  // Three times, beside other keys; a copy of the value remembers it too.
  auto parsed = parse(R"({"a":1,"name":"x","flag":true,"name":"y","name":"z"})");
  ASSERT_TRUE(parsed.ok());
  // Reading the copy shows that the mark of a repeated key travels with the Value, although the
  // object itself keeps one entry per key.
  const Value copy = *parsed;
  EXPECT_EQ(read_value<Probe>(copy).error(), "duplicate field `name`");
  EXPECT_EQ(copy.get("name")->as_string(), "z");
  // A repeated key that the record does not have is skipped like any other.
  auto other = parse(R"({"zz":1,"zz":2,"name":"w"})");
  ASSERT_TRUE(other.ok());
  auto r = read_value<Probe>(*other);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "w");
  // The map field alone accepts a repeated key: the later value wins.
  auto m = read_json<Probe>(R"({"keys":{"a":"1","a":"2"}})");
  ASSERT_TRUE(m.ok()) << m.error();
  // Keys of a map field are data, not field names, so the record's duplicate rule does not reach
  // them.
  EXPECT_EQ(m->keys.at("a"), "2");
}

// The wording splits by cause. A number of the right kind that does not fit is an "invalid value",
// such as 256 for u8; a wrong kind is an "invalid type". So 8080.0 and 1e2 are refused for a u16
// although they are whole, and so is -0, which parses as a float.
TEST(Record, FieldTypeErrors) {
  struct Case {
    const char* text;
    const char* error;  // text form, without the position
  } cases[] = {
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"flag":null})", "invalid type: null, expected a boolean"},
      {R"({"name":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string"},
      {R"({"name":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"name":"a\"b"} )", nullptr},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"port":8080.0})", "invalid type: floating point `8080.0`, expected u16"},
      {R"({"port":-0})", "invalid type: floating point `-0.0`, expected u16"},
      {R"({"port":1e2})", "invalid type: floating point `100.0`, expected u16"},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"u32":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"f32":"0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"f32":1e39})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"f32":-3.5e38})", "invalid value: floating point `-3.5e+38`, expected f32"},
      {R"({"f64":null})", "invalid type: null, expected f64"},
      {R"({"bpm":"120"})", "invalid type: string \"120\", expected f64"},
      {R"({"lanes":null})", "invalid type: null, expected a sequence"},
      {R"({"lanes":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"range":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"range":5})", "invalid type: integer `5`, expected an array of length 2"},
      {R"({"keys":[]})", "invalid type: sequence, expected a map"},
      {R"({"keys":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"mode":"Flash"})", "unknown variant `Flash`, expected one of `trigger`, `flash`, `float`"},
      {R"({"when":"later"})", "unknown variant `later`, expected `rec` or `play`"},
      {R"({"when":{"rec":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"inner":true})", "invalid type: boolean `true`, expected struct Inner"},
      {R"({"inner":{"every":true}})", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto b = read_both(c.text);
    // A null error marks text that both forms must accept; here that is a string holding an
    // escaped quote.
    if (!c.error) {
      EXPECT_TRUE(b.text.ok() && b.value.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(b.text.ok()) << c.text;
    ASSERT_FALSE(b.value.ok()) << c.text;
    EXPECT_EQ(b.value.error(), c.error) << c.text;
    // The 9 is the length of " at line ", so the message must match in full and be followed by a
    // position, whose numbers are left unchecked here.
    EXPECT_EQ(b.text.error().substr(0, std::string(c.error).size() + 9), std::string(c.error) + " at line ")
        << c.text;
  }
}

TEST(Record, AcceptedNumberForms) {
  // Integers sit at the edges of their types, and whole numbers go into the floating-point fields:
  // the conversion from integer to float is allowed, while the reverse is an error in
  // FieldTypeErrors.
  auto b = read_both(R"({"u8":255,"port":65535,"i32":-2147483648,"f32":3,"f64":3,"bpm":120,"range":[-1,2.5]})");
  ASSERT_TRUE(b.text.ok()) << b.text.error();
  ASSERT_TRUE(b.value.ok()) << b.value.error();
  EXPECT_EQ(*b.text, *b.value);
  EXPECT_EQ(b.text->port, 65535);
  EXPECT_EQ(b.text->i32, INT32_MIN);
  EXPECT_EQ(b.text->f64, 3.0);
  EXPECT_EQ(b.text->bpm, 120.0);
  std::string out = write_json(*b.text);
  // The input said 3 and 120, but the field's type decides the output, so the writer adds ".0".
  EXPECT_NE(out.find(R"("f32":3.0,"f64":3.0,"bpm":120.0)"), std::string::npos) << out;
  // Underflow reads as zero; a value just past the f32 maximum that still
  // rounds to it is accepted.
  auto u = read_json<Probe>(R"({"f64":1e-400,"f32":1e-50})");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->f64, 0.0);
  // 1e-50 fits a double and becomes zero only when narrowed to f32, whereas 1e-400 is already too
  // small for a double.
  EXPECT_EQ(u->f32, 0.0f);
  auto edge = read_json<Probe>(R"({"f32":3.4028235e38})");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->f32, std::numeric_limits<float>::max());
  // An integer converts to f32 directly.
  auto big = read_json<Probe>(R"({"f32":16777217})");
  ASSERT_TRUE(big.ok());
  // 16777217 is 2^24 + 1, halfway between two floats; the tie goes to the even one, 16777216.
  EXPECT_EQ(big->f32, 16777216.0f);
}

TEST(Record, EnumerationForms) {
  struct Case {
    const char* json;
    const char* text_error;   // nullptr: reads as `play`
    // Kept apart from text_error because the two forms word some faults differently: {} is
    // "expected value" in text, but "expected map with a single key" as a Value.
    const char* value_error;
  } cases[] = {
      {R"("play")", nullptr, nullptr},
      {R"({"play":null})", nullptr, nullptr},
      {R"({"play":1})", "invalid type: integer `1`, expected unit at line 1 column 9", "invalid type: integer `1`, expected unit"},
      {R"({})", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"play":null,"rec":null})", "expected value at line 1 column 12", "invalid value: map, expected map with a single key"},
      {R"(5)", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {R"([])", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {R"({"nope":null})", "unknown variant `nope`, expected `rec` or `play` at line 1 column 7",
       "unknown variant `nope`, expected `rec` or `play`"},
      {R"({5:null})", "key must be a string at line 1 column 2", nullptr},
  };
  for (const auto& c : cases) {
    auto t = read_json<probe::When>(c.json);
    if (!c.text_error) {
      ASSERT_TRUE(t.ok()) << c.json << ": " << t.error();
      EXPECT_EQ(*t, probe::When::Play);
    } else {
      EXPECT_EQ(t.error(), c.text_error) << c.json;
    }
    auto parsed = parse(c.json);
    // {5:null} is not JSON, so there is no Value to read; without this skip its null value_error
    // would be taken to mean success.
    if (!parsed) continue;
    auto v = read_value<probe::When>(*parsed);
    if (!c.value_error) {
      ASSERT_TRUE(v.ok()) << c.json << ": " << v.error();
      EXPECT_EQ(*v, probe::When::Play);
    } else {
      EXPECT_EQ(v.error(), c.value_error) << c.json;
    }
  }
}

TEST(Record, ArrayForm) {
  // Elements go to fields by position: false to flag, "n" to name, 9 to u8.
  auto b = read_both(R"([false,"n",9])");
  ASSERT_TRUE(b.text.ok()) << b.text.error();
  EXPECT_FALSE(b.text->flag);
  EXPECT_EQ(b.text->name, "n");
  EXPECT_EQ(b.text->u8, 9);
  EXPECT_EQ(b.text->port, 8080);  // not reached: default
  ASSERT_TRUE(b.value.ok());
  EXPECT_EQ(*b.value, *b.text);

  // Sixteen elements, one for each field of Probe in the order of its tuple. A new field needs an
  // element here and a new count in the length error below.
  std::string full = "[true,\"x\",1,8080,2,-3,0.5,1.0,null,[],[0,1],{},\"flash\",\"rec\",{},null]";
  auto f = read_both(full);
  ASSERT_TRUE(f.text.ok()) << f.text.error();
  EXPECT_EQ(f.text->mode, probe::Mode::Flash);

  // Replaces the closing bracket to add a 17th element. The text reader stops once its fields are
  // filled and finds more characters, while the value reader can count the whole array.
  std::string longer = full.substr(0, full.size() - 1) + ",1]";
  auto l = read_both(longer);
  EXPECT_EQ(l.text.error().substr(0, 19), "trailing characters");
  EXPECT_EQ(l.value.error(), "invalid length 17, expected fewer elements in array");
  // A comma with nothing after it is told apart from a real extra element.
  auto comma = read_json<Probe>(full.substr(0, full.size() - 1) + ",]");
  EXPECT_EQ(comma.error().substr(0, 14), "trailing comma");

  // Required fields in the array form.
  struct Case {
    const char* json;
    const char* error;
  } pairs[] = {
      {"[]", "invalid length 0, expected struct Pair with 2 elements"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements"},
      {R"({"v":1})", "missing field `type`"},
      {R"({"type":"a"})", "missing field `v`"},
      {R"({})", "missing field `type`"},
      {R"(null)", "invalid type: null, expected struct Pair"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair"},
  };
  for (const auto& c : pairs) {
    // Dereferencing without a check needs each text in this table to be well-formed JSON.
    auto v = read_value<probe::Pair>(*parse(c.json));
    EXPECT_EQ(v.error(), c.error) << c.json;
    auto t = read_json<probe::Pair>(c.json);
    // Only the start is compared, since the text form may add a position.
    EXPECT_EQ(t.error().substr(0, std::string(c.error).size()), c.error) << c.json;
  }
  // Column 11 is the closing quote of "a", the last character before the brace at column 12.
  EXPECT_EQ(read_json<probe::Pair>(R"({"type":"a"})").error(), "missing field `v` at line 1 column 11");
}

TEST(Record, TextErrorsStopAtTheFirstFault) {
  // The text reader reports the first wrong member in written order, even
  // when the text is broken further on; the value form sees keys in byte order.
  auto t = read_json<Probe>(R"({"port":"x","flag":1, ]})");
  // Column 11 ends the string "x". The stray bracket further on is not reached, so its syntax
  // error cannot hide this one.
  EXPECT_EQ(t.error(), "invalid type: string \"x\", expected u16 at line 1 column 11");
  // The text is well-formed here because it has to parse first. "flag" sorts before "port", so its
  // error is the one reported.
  auto v = read_value<Probe>(*parse(R"({"port":"x","flag":1})"));
  EXPECT_EQ(v.error(), "invalid type: integer `1`, expected a boolean");
  // Nesting counts the record's own object.
  std::string deep = "{\"any\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(read_json<Probe>(deep).ok());
  deep = "{\"any\":" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_EQ(read_json<Probe>(deep).error(), "recursion limit exceeded at line 1 column 135");
}

TEST(Record, ValueWriterWidensFloatsAndSortsKeys) {
  Probe p;
  // to_value holds numbers as doubles, so the nearest float to 0.8 shows its widened digits,
  // 0.800000011920929.
  p.f32 = 0.8f;
  // NaN has no JSON number and is written as null. A Probe could not be read back from that, as
  // f64 refuses null, so the text below is parsed only as a Value.
  p.f64 = std::nan("");
  p.bpm = 128.0;
  p.keys = {{"b", "2"}, {"a", "1"}};
  Value v = to_value(p);
  EXPECT_EQ(to_text(v),
            R"({"any":null,"bpm":128.0,"f32":0.800000011920929,"f64":null,"flag":true,"i32":-3,"inner":{"every":4,"on":false},)"
            R"("keys":{"a":"1","b":"2"},"lanes":["kick"],"mode":"trigger","name":"x","port":8080,"range":[0.0,1.0],"u32":2,"u8":1,"when":"rec"})");
  // The text form keeps the 32-bit digits, so a value parsed from it holds 0.8.
  auto back = parse(write_json(p));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->get("f32")->as_float(), 0.8);
}

}  // namespace
