// What a Resolume parameter node is worth, and the index of nodes by id.
#include <gtest/gtest.h>

#include "json/json.h"
#include "rescheck/values.h"
#include "support/json.h"

namespace tavrik::rescheck {
namespace {

// Checks how a parameter node of the web interface's JSON becomes one number, and how nodes are
// gathered from a tree into an index by id. Small builders supply the input: this one makes the
// parameter description that goes with a node, and a later one makes deeply nested JSON. The
// conversion takes both the node and the description, since either can hold the range. The index
// is filled by the walk and belongs to the test, which clears it between its two parts.
ParamInfo desc(ParamKind k, std::string address = "/composition/x", std::optional<double> lo = std::nullopt,
               std::optional<double> hi = std::nullopt) {
  ParamInfo p;
  p.ptype = k;
  p.address = std::move(address);
  p.min = lo;
  p.max = hi;
  return p;
}

TEST(ParamValueNumber, ByKindAndValueType) {
  const auto B = ParamKind::Bool, R = ParamKind::Range, S = ParamKind::State, E = ParamKind::Event;
  // A ready-made options member, spliced into one row below to test a state looked up in the
  // node's own list.
  const std::string states = R"("options":["Empty","Disconnected","Previewing","Connected","Connected & previewing"])";
  struct Case {
    ParamInfo d;
    std::string node;
    std::optional<double> want;
  };
  // A range value is scaled to 0..1: 128 in 20..500 is (128 - 20) / 480 = 0.225, and -4 in 0..1 is
  // held at 0. Speed addresses are not linear: 1 in 0..10 gives 0.25, not 0.1, though the ends
  // still give 0 and 1. States and choices become positions in a list, and colours match the
  // palette whatever their case. Text with no match gives no value, which differs from 0.
  const Case cases[] = {
      {desc(B), R"({"value":true})", 1},
      {desc(B), R"({"value":0.4})", 0},
      {desc(B), R"({"value":"1"})", 1},
      {desc(B), R"({"value":"TRUE"})", 1},
      {desc(B), R"({"value":"yes"})", 0},
      {desc(B), R"({"value":null})", std::nullopt},
      {desc(R), R"({"value":5,"min":0,"max":10})", 0.5},
      {desc(R, "/composition/layers/1/clips/1/transport/position/behaviour/speed"), R"({"value":1,"min":0,"max":10})",
       0.25},
      {desc(R, "/composition/speed"), R"({"value":10,"min":0,"max":10})", 1.0},
      {desc(R, "/composition/speed"), R"({"value":0,"min":0,"max":10})", 0.0},
      {desc(R, "/composition/x", 20, 500), R"({"value":128})", 0.225},  // the description's range
      {desc(R), R"({"value":0.3})", 0.3},                                // 0..1 when neither says
      {desc(R), R"({"value":7,"min":5,"max":5})", 7},                    // no range: the raw value
      {desc(R), R"({"value":-4,"min":0,"max":1})", 0},
      {desc(R), R"({"value":"a"})", std::nullopt},
      {desc(S), R"({"valuetype":"ParamState","value":"Connected & previewing"})", 4},
      {desc(S), R"({"valuetype":"ParamState","value":"connected"})", 3},
      {desc(S), R"({"valuetype":"ParamState","value":"Empty"})", 0},
      {desc(S), R"({"valuetype":"ParamState","value":"Disconnected 2"})", 1},
      {desc(S), R"({"valuetype":"ParamState","value":"Connected",)" + states + "}", 3},
      {desc(S), R"({"valuetype":"ParamState","value":"Gone"})", std::nullopt},
      {desc(E), R"({"valuetype":"ParamChoice","value":"Toggle","index":1})", 1},
      {desc(E), R"({"valuetype":"ParamChoice","value":"Piano","options":["Normal","Toggle","Piano"]})", 2},
      {desc(E), R"({"valuetype":"ParamChoice","value":"Other","options":["Normal"]})", std::nullopt},
      {desc(E), R"({"valuetype":"ParamColor","value":"#FF0000","palette":["#00ff00","#ff0000"]})", 1},
      {desc(E), R"({"valuetype":"ParamColor","value":"#123456","palette":["#00ff00"]})", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = param_value_number(test::parse_json(c.node), c.d);
    // Stops here on a mismatch, because the next step reads through both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.node;
    if (c.want) {
      // Scaling is floating-point division, so the result may differ from the written decimal in
      // its last bits.
      EXPECT_NEAR(*got, *c.want, 1e-12) << c.node;
    }
  }
}

TEST(ParamValueNumber, Tolerances) {
  EXPECT_EQ(check_tolerance(ParamKind::Range), 0.012);
  EXPECT_EQ(check_tolerance(ParamKind::Bool), 0.01);
  EXPECT_EQ(check_tolerance(ParamKind::Choice), 0.01);
}

// An object nested `depth` levels below the root, as array elements.
std::string nested(int depth, std::uint64_t id) {
  std::string open, close;
  // Each round adds one bracket to both ends, so depth 2 gives [[{...}]] and the text stays
  // balanced.
  for (int i = 0; i < depth; ++i) open += "[", close += "]";
  return open + R"({"id":)" + std::to_string(id) + R"(,"valuetype":"ParamRange","value":1})" + close;
}

TEST(WalkParamTree, DepthIdsAndOrder) {
  ParamNodes index;
  // Forty levels below the root is the deepest object still indexed. Both walks fill the same
  // index, so finding id 1 afterwards also shows that a walk adds to what is there.
  walk_param_tree(test::parse_json(nested(40, 1)), index, 0);
  walk_param_tree(test::parse_json(nested(41, 2)), index, 0);
  EXPECT_TRUE(index.contains(1));
  EXPECT_FALSE(index.contains(2));

  index.clear();
  walk_param_tree(test::parse_json(R"({"a":{"id":-3,"valuetype":"ParamRange","b":{"id":4,"valuetype":"ParamBoolean"}},
      "c":{"id":5,"value":1},"d":[{"id":6,"valuetype":"X","value":1},{"id":6,"valuetype":"Y","value":2}]})"),
                  index, 0);
  EXPECT_FALSE(index.contains(5));  // no valuetype
  EXPECT_TRUE(index.contains(4));   // under an object with a negative id
  // Ids 4 and 6 remain: the object with id -3 gets no entry of its own, and the two objects with
  // id 6 share one.
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(json::to_text(*index.at(6).get("valuetype")), R"("Y")");  // the later one wins
}

}  // namespace
}  // namespace tavrik::rescheck
