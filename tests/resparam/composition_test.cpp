/*
 * Parses small JSON documents into a CompositionModel and checks the names, states and numbering
 * that parse_composition() derives from them. Some tests look at the model's fields, others write
 * it back with composition_model_to_value() and compare the text, which also shows what is null.
 * The last test passes ParamBounds, where parse_composition() returns a Result, and holds an
 * accepted model against the one read without bounds.
 */
#include "resparam/composition.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/json.h"

namespace tavrik {
namespace {

using test::parse_json;

// Written text keeps differences that a numeric comparison would lose, such as 128.0 against 128
// or null against 0.
std::string text(const json::Value& v) { return json::to_text(v); }

TEST(Composition, NodeNames) {
  // A # in a name becomes the node's one-based position, at each place it occurs: "#/#" on the
  // fifth layer gives "5/5". An empty or missing name falls back to the kind and the position. A
  // name may be a plain string or an object with a value.
  const CompositionModel m = parse_composition(parse_json(R"({
    "name": {"value": "Show"},
    "layers": [{"name": {"value": "Layer #"}}, {"name": {"value": ""}}, {"name": {"value": "Intro"}}, 7,
               {"name": "#/#"}],
    "columns": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {"name": {"value": "#-#"}}]
  })"));
  EXPECT_EQ(m.name, "Show");
  ASSERT_EQ(m.layers.size(), 5u);
  const char* names[] = {"Layer 1", "Layer 2", "Intro", "Layer 4", "5/5"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(m.layers[i].name, names[i]);
    EXPECT_EQ(m.layers[i].index, static_cast<unsigned>(i + 1));  // a non-object element keeps its place
  }
  EXPECT_EQ(m.columns[11].name, "12-12");
  EXPECT_EQ(m.columns[0].name, "Column 1");
}

TEST(Composition, ClipStates) {
  struct Case {
    // The state may come as text or as a number. An empty clip gets no default name but keeps one
    // of its own, while other clips without a name become "Clip 1". A numeric name is taken as
    // written, so 2.0 stays "2.0".
    const char* clip;
    bool empty, connected;
    const char* name;
  } cases[] = {
      {R"({"connected": {"value": "Empty"}})", true, false, ""},
      {R"({"connected": {"value": "Connected & previewing"}})", false, true, "Clip 1"},
      {R"({"connected": {"value": 4}})", false, true, "Clip 1"},
      {R"({"connected": {"value": 2}})", false, false, "Clip 1"},
      {R"({"connected": {"value": "Empty"}, "name": {"value": "Kept"}})", true, false, "Kept"},
      {R"({"name": {"value": 7}})", false, false, "7"},
      {R"({"name": {"value": 2.0}})", false, false, "2.0"},
      {R"("not an object")", false, false, "Clip 1"},
  };
  for (const Case& c : cases) {
    // The clip under test is the sole clip of the sole layer, hence at(0) twice and the 1 in its
    // default name.
    const CompositionModel m = parse_composition(parse_json(std::string(R"({"layers":[{"clips":[)") + c.clip + "]}]}"));
    const CompositionClip& clip = m.layers.at(0).clips.at(0);
    EXPECT_EQ(clip.empty, c.empty) << c.clip;
    EXPECT_EQ(clip.connected, c.connected) << c.clip;
    EXPECT_EQ(clip.name, c.name) << c.clip;
  }
}

TEST(Composition, EffectNames) {
  const CompositionModel m = parse_composition(parse_json(R"({
    "layers": [
      {"video": {"effects": [{"name": "Blur", "id": 5, "bypassed": {"id": 6, "value": true}}, {"name": "Blur"},
                             {"name": "Edge Detection"}, {"name": "Blur"}]}},
      {"video": {"effects": [{"name": "Blur"}, {"display_name": "Fancy", "name": "Glow"},
                             {"display_name": "Fancy", "name": ""}]}}
    ],
    "video": {"effects": [{"name": "Blur"}]}
  })"));
  std::vector<std::string> osc, names;
  for (const EffectEntry& e : m.layers[0].effects) osc.push_back(e.osc);
  // The address part is the name in lower case without spaces. Repeats are numbered from 2, and a
  // different effect in between does not reset the count.
  EXPECT_EQ(osc, (std::vector<std::string>{"blur", "blur2", "edgedetection", "blur3"}));
  EXPECT_EQ(m.layers[0].effects[0].id, 5);
  // The bypass switch has an id of its own, separate from the effect's. An effect without that
  // switch, like the next one, has no bypassId.
  EXPECT_EQ(m.layers[0].effects[0].bypassId, 6);
  EXPECT_TRUE(m.layers[0].effects[0].bypassed);
  EXPECT_FALSE(m.layers[0].effects[1].bypassId);
  osc.clear();
  for (const EffectEntry& e : m.layers[1].effects) {
    osc.push_back(e.osc);
    names.push_back(e.name);
  }
  // The address part comes from name even where display_name is shown, so "Fancy" over "Glow"
  // gives "glow". With an empty name, display_name is used for both.
  EXPECT_EQ(osc, (std::vector<std::string>{"blur", "glow", "fancy"}));  // numbering restarts per layer
  EXPECT_EQ(names, (std::vector<std::string>{"Blur", "Fancy", "Fancy"}));
  // The composition's own effects are numbered apart from those of the layers, so this Blur gets
  // no number.
  EXPECT_EQ(m.effects.at(0).osc, "blur");
}

TEST(Composition, GroupsAndTempo) {
  const CompositionModel m = parse_composition(parse_json(R"({
    "layers": [{"id": 1}, {"id": 2}, {"id": 3}, {"id": 4}],
    "layergroups": [{"layers": [{"id": 4}, {"id": 2}, {"id": 99}, {"id": "1"}], "columns": [{}, {}]}, 5],
    "tempocontroller": {"tempo": {"value": 128, "min": 20, "max": 500}}
  })"));
  ASSERT_EQ(m.groups.size(), 2u);
  // Members come back in ascending order, although the group lists 4 before 2. The id 99 belongs
  // to no layer and "1" is text and not a number, so both are dropped.
  EXPECT_EQ(m.groups[0].layers, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(m.groups[0].columns, 2u);
  EXPECT_EQ(m.groups[0].name, "Group 1");
  // The 5 is not an object but still takes the second place, with a default name.
  EXPECT_EQ(m.groups[1].name, "Group 2");
  EXPECT_EQ(m.tempo, 128.0);
  ASSERT_TRUE(m.tempoRange);
  EXPECT_EQ(*m.tempoRange, (std::array<double, 2>{20, 500}));

  struct Case {
    const char* tempo;
    // Tempo and range are judged separately. A range needs min below max, so 20 to 20 gives null
    // while the tempo is kept, and a tempo that is text leaves a valid range in place. A bare
    // number is accepted as the tempo.
    const char* want;  // "tempo" and "tempoRange" of the written model
  } cases[] = {
      {R"({"value": 128, "min": 500, "max": 20})", R"(128.0,null)"},
      {R"({"value": 128, "min": 20, "max": 20})", R"(128.0,null)"},
      {R"(120)", R"(120.0,null)"},
      {R"({"value": "fast", "min": 20, "max": 500})", R"(null,[20.0,500.0])"},
      {R"({"min": 20, "max": 500})", R"(null,[20.0,500.0])"},
      {R"("x")", R"(null,null)"},
  };
  for (const Case& c : cases) {
    const json::Value v = composition_model_to_value(
        parse_composition(parse_json(std::string(R"({"tempocontroller":{"tempo":)") + c.tempo + "}}")));
    EXPECT_EQ(text(*v.get("tempo")) + "," + text(*v.get("tempoRange")), c.want) << c.tempo;
  }
}

TEST(Composition, EmptyDocuments) {
  for (const char* doc : {"[]", "null", "{}", R"({"layers": {}, "columns": "x"})"}) {
    const json::Value v = composition_model_to_value(parse_composition(parse_json(doc)));
    // An object files the root's 6 entries even when its lists are missing or of the wrong type,
    // since such lists count as empty. A document that is not an object files none.
    const std::string want_params = std::string(doc) == "{}" || doc[0] == '{' ? "6" : "0";
    EXPECT_EQ(text(v), R"({"columns":[],"effects":[],"groups":[],"layers":[],"nParams":)" + want_params +
                           R"(,"name":"","tempo":null,"tempoRange":null})")
        << doc;
  }
}

// A bounded read gives the unbounded model or one refusal, never a part.
TEST(Composition, Bounds) {
  std::string clips;
  for (int i = 0; i < 100; ++i) clips += i ? ",{}" : "{}";
  // The name goes into the labels of the layer's 4 entries and the 300 of its 100 clips. 304 times
  // 20,000 characters is 6,080,000 bytes, which lies between the two text limits used below.
  const std::string long_name = R"({"layers":[{"name":")" + std::string(20'000, 'x') + R"(","clips":[)" + clips + "]}]}";
  struct Case {
    std::string doc;
    // The first number limits entries and the second the bytes of their texts; SIZE_MAX leaves a
    // limit out of play. Limits are inclusive: 6 + 4 + 2 * 3 = 16 passes at 16 and fails at 15.
    // List elements are held to the entry limit separately: nine layers pass at 9 although the
    // root adds 6 entries.
    ParamBounds bounds;
    std::string error;  // empty: read as without bounds
  };
  const Case cases[] = {
      // The root files 6 entries, a layer 4 and each clip 3.
      {R"({"layers":[{"clips":[{},{}]}]})", {16, SIZE_MAX}, ""},
      {R"({"layers":[{"clips":[{},{}]}]})", {15, SIZE_MAX}, "composition over 15 parameters"},
      // Layers that are not objects file nothing but are still layers of the model.
      {R"({"layers":[0,0,0,0,0,0,0,0,0]})", {9, SIZE_MAX}, ""},
      {R"({"layers":[0,0,0,0,0,0,0,0,0,0]})", {9, SIZE_MAX}, "composition over 9 parameters"},
      {R"({"video":{"effects":[0,0,0,0,0,0,0,0,0,0]}})", {9, SIZE_MAX}, "composition over 9 parameters"},
      // The layer's name is in the label of each of its 304 entries.
      {long_name, {SIZE_MAX, 10'000'000}, ""},
      {long_name, {SIZE_MAX, 1 << 20}, "composition parameter texts over 1048576 bytes"},
  };
  for (const Case& c : cases) {
    const json::Value doc = parse_json(c.doc);
    const json::Result<CompositionModel> got = parse_composition(doc, c.bounds);
    const std::string where = c.doc.substr(0, 60) + " within " + std::to_string(c.bounds.entries);
    if (!c.error.empty()) {
      // The placeholder makes an unexpected success show up as a mismatch instead of asking a good
      // result for its error.
      EXPECT_EQ(got.ok() ? "a model" : got.error(), c.error) << where;
      continue;
    }
    // Has to be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(got.ok()) << got.error() << " " << where;
    const CompositionModel whole = parse_composition(doc);
    EXPECT_EQ(text(composition_model_to_value(*got)), text(composition_model_to_value(whole))) << where;
    EXPECT_EQ(got->params.size(), whole.params.size()) << where;
  }
}

}  // namespace
}  // namespace tavrik
