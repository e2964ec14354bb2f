// OscArg and TargetMsg in all three reading forms, and both writers.
#include <gtest/gtest.h>

#include <string>

#include "model/osc_arg.h"

namespace {

using namespace tavrik;
using json::parse;
using json::to_text;

// Reads one argument list element through the text, value and argument forms.
struct Forms {
  json::Result<OscArg> text;
  json::Result<OscArg> value;
  json::Result<OscArg> arg;
};
// The text and argument forms are read through a list of one element, while the value form reads
// the element itself. Columns in the text errors therefore count the added opening bracket.
Forms read_forms(const std::string& element) {
  auto v = parse(element);
  auto list_text = read_osc_args_json("[" + element + "]");
  auto list_value = parse("[" + element + "]");
  // Takes the only element out of a list that was read, or passes the list's error on unchanged,
  // so that the three forms can be compared alike.
  auto from_list = [](json::Result<std::vector<OscArg>> r) {
    return r ? json::Result<OscArg>(r->at(0)) : json::Result<OscArg>::failure(r.error());
  };
  return {from_list(std::move(list_text)), v ? read_osc_arg_value(*v) : json::Result<OscArg>::failure(v.error()),
          list_value ? from_list(read_osc_args_arg(*list_value)) : json::Result<OscArg>::failure(list_value.error())};
}

TEST(OscArg, ReadsInEveryFormAndWritesTypeFirst) {
  // The cases fix these rules: fields come in either order or as a two-element array, a null value
  // counts as present, the type may be any string, and an unknown field such as "note" is dropped.
  // Inside a value, object keys are written sorted and the last of two equal keys wins.
  struct Case {
    const char* in;
    const char* written;
  } cases[] = {
      {R"({"type":"int","value":1})", R"({"type":"int","value":1})"},
      {R"({"value":1,"type":"int"})", R"({"type":"int","value":1})"},
      {R"(["float",0.5])", R"({"type":"float","value":0.5})"},
      {R"({"type":"int","value":null})", R"({"type":"int","value":null})"},
      {R"({"type":"Int","value":"5"})", R"({"type":"Int","value":"5"})"},
      {R"({"type":"double","value":5.0,"note":"x"})", R"({"type":"double","value":5.0})"},
      {R"({"type":"s","value":{"b":1,"a":[2,{"d":-1,"c":true}]}})", R"({"type":"s","value":{"a":[2,{"c":true,"d":-1}],"b":1}})"},
      {R"({"type":"s","value":{"k":1,"k":2}})", R"({"type":"s","value":{"k":2}})"},
  };
  for (const auto& c : cases) {
    Forms f = read_forms(c.in);
    for (auto* r : {&f.text, &f.value, &f.arg}) {
      ASSERT_TRUE(r->ok()) << c.in << ": " << r->error();
      EXPECT_EQ(write_osc_arg_text(**r), c.written) << c.in;
    }
    // Equal text is not enough: the parsed arguments must match too, and two comparisons cover all
    // three forms.
    EXPECT_EQ(*f.text, *f.value);
    EXPECT_EQ(*f.value, *f.arg);
  }
  // An integer stays an integer; 5.0 stays a float.
  auto i = read_osc_arg_value(*parse(R"({"type":"int","value":5})"));
  EXPECT_TRUE(i->value.is_integer());
  auto fl = read_osc_arg_value(*parse(R"({"type":"int","value":5.0})"));
  EXPECT_TRUE(fl->value.is_float());
}

TEST(OscArg, Errors) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {R"({"type":"int"})", "missing field `value`"},
      {R"({"value":1})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"type":null,"value":1})", "invalid type: null, expected a string"},
      {R"({"type":3,"value":1})", "invalid type: integer `3`, expected a string"},
      {R"(["float"])", "invalid length 1, expected struct OscArg with 2 elements"},
      {R"([])", "invalid length 0, expected struct OscArg with 2 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct OscArg"},
      {R"(null)", "invalid type: null, expected struct OscArg"},
  };
  for (const auto& c : cases) {
    Forms f = read_forms(c.in);
    EXPECT_EQ(f.value.error(), c.error) << c.in;
    EXPECT_EQ(f.arg.error(), c.error) << c.in;
    // The text form adds a position, which differs from case to case, so only the start is
    // compared. The 8 is the length of " at line": for "missing field `value`", 21 characters
    // long, the first 29 are taken.
    EXPECT_EQ(f.text.error().substr(0, std::string(c.error).size() + 8), std::string(c.error) + " at line") << c.in;
  }
  // One element too many is reported differently: the value form knows the array's length, while
  // the text form stops at the extra element. In [["float",0.5,1]] that is the 1 in column 15.
  Forms longer = read_forms(R"(["float",0.5,1])");
  EXPECT_EQ(longer.value.error(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(longer.text.error(), "trailing characters at line 1 column 15");
  // A repeated field is refused as soon as its second key has been read, here at the closing quote
  // in column 18. Repeated keys inside a value are accepted, as the case with two "k" keys above
  // shows.
  EXPECT_EQ(read_osc_arg_json(R"({"type":"a","type":"b","value":1})").error(),
            "duplicate field `type` at line 1 column 18");
}

// Unlike OscArg, a TargetMsg needs none of its fields: an absent one takes its default, and an
// array may stop early. Array elements stand for address, args, upArgs, kind and choices, in that
// order. A null is refused for args and address rather than read as the default, and choices must
// be an integer from the i32 range, so 2147483647 reads while 2147483648 and 1.0 do not.
TEST(TargetMsg, DefaultsFormsAndErrors) {
  const char* kDefault = R"({"address":"","args":[],"upArgs":[],"kind":"","choices":0})";
  struct Case {
    const char* in;
    const char* written;  // nullptr when reading fails with `error`
    const char* error;
  } cases[] = {
      {"{}", kDefault, nullptr},
      {"[]", kDefault, nullptr},
      {R"(["/composition/x"])", R"({"address":"/composition/x","args":[],"upArgs":[],"kind":"","choices":0})", nullptr},
      {R"({"choices":2147483647,"kind":"clip","zz":[1]})", R"({"address":"","args":[],"upArgs":[],"kind":"clip","choices":2147483647})", nullptr},
      {R"({"choices":-1,"args":[["int",1]],"upArgs":[{"type":"int","value":0}]})",
       R"({"address":"","args":[{"type":"int","value":1}],"upArgs":[{"type":"int","value":0}],"kind":"","choices":-1})", nullptr},
      {R"({"choices":2147483648})", nullptr, "invalid value: integer `2147483648`, expected i32"},
      {R"({"choices":1.0})", nullptr, "invalid type: floating point `1.0`, expected i32"},
      {R"({"args":null})", nullptr, "invalid type: null, expected a sequence"},
      {R"({"args":[5]})", nullptr, "invalid type: integer `5`, expected struct OscArg"},
      {R"({"address":null})", nullptr, "invalid type: null, expected a string"},
      {R"(["a",[],[],"k",0,1])", nullptr, "invalid length 6, expected fewer elements in array"},
      {R"("x")", nullptr, "invalid type: string \"x\", expected struct TargetMsg"},
  };
  for (const auto& c : cases) {
    auto list = std::string("[") + c.in + "]";
    auto text = read_target_msgs_json(list);
    auto value = read_target_msgs_value(*parse(list));
    auto arg = read_target_msgs_arg(*parse(list));
    if (c.written) {
      for (auto* r : {&text, &value, &arg}) {
        ASSERT_TRUE(r->ok()) << c.in << ": " << r->error();
        EXPECT_EQ(write_target_msg_json(r->value().at(0)), c.written) << c.in;
      }
    } else {
      EXPECT_EQ(value.error(), c.error) << c.in;
      EXPECT_EQ(arg.error(), c.error) << c.in;
      // Only the failure is checked, as the text form's message need not equal the one expected of
      // the other two.
      EXPECT_FALSE(text.ok()) << c.in;
    }
  }
  EXPECT_EQ(read_target_msg_json(R"({"kind":"a","kind":"b"})").error(), "duplicate field `kind` at line 1 column 18");
  // Five elements fill the message, so reading stops at the sixth, the 1 in column 18.
  EXPECT_EQ(read_target_msg_json(R"(["a",[],[],"k",0,1])").error(), "trailing characters at line 1 column 18");
}

TEST(TargetMsg, ValueWritersSortKeys) {
  TargetMsg m;
  m.address = "/composition/layers/1/clips/2/connect";
  m.args = {{"int", json::Value(1)}};
  m.upArgs = {{"float", json::Value(0.0)}};
  m.kind = "clip";
  m.choices = 3;
  // Going through a value sorts the keys, so choices comes before kind and upArgs last;
  // write_target_msg_json above keeps the order of the fields instead.
  EXPECT_EQ(to_text(target_msgs_to_value({m})),
            R"([{"address":"/composition/layers/1/clips/2/connect","args":[{"type":"int","value":1}],"choices":3,"kind":"clip","upArgs":[{"type":"float","value":0.0}]}])");
  json::Object o;
  osc_args_list_to_value(o, "args", m.args);
  EXPECT_EQ(to_text(json::Value(o)), R"({"args":[{"type":"int","value":1}]})");
  std::string text = "{";
  // Shared by both calls so that a comma goes before the second member but not before the first.
  // An empty list is still written, as [].
  bool first = true;
  write_osc_arg_json(text, first, "args", m.args);
  write_osc_arg_json(text, first, "upArgs", {});
  text += "}";
  EXPECT_EQ(text, R"({"args":[{"type":"int","value":1}],"upArgs":[]})");
  EXPECT_EQ(target_msg_field_id("upArgs"), TargetMsgField::UpArgs);
  // Field names are matched with their case, so a capital U makes this an unknown field.
  EXPECT_EQ(target_msg_field_id("UpArgs"), TargetMsgField::Other);
}

}  // namespace
