/*
 * Builds parameter maps from small composition documents and reads them back by address, checking
 * labels, values, watched ids and whether an entry is strong or weak. One parameter can be stored
 * at two addresses, a strong one and a weak alternative. The Index tests go through
 * composition_params with an empty shortcut catalogue. The Walkers tests call the lower-level
 * functions directly, filling a ParamIndex and then finishing its entries into a map.
 */
#include "resparam/param_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "resparam/catalogue.h"
#include "resparam/walkers.h"
#include "support/json.h"

namespace tavrik {
namespace {

using test::parse_json;

// Sorting makes the comparison with a literal list independent of the order in which the map is
// iterated.
std::vector<std::string> addresses(const ParamMap& index) {
  std::vector<std::string> out;
  for (const auto& [a, info] : index) out.emplace_back(a);
  std::sort(out.begin(), out.end());
  return out;
}

// A missing address is reported as a failure but still yields a default ParamInfo, so the
// remaining checks of the test run. The result is returned by value, and callers may hold it by
// const reference because that extends the temporary's life.
ParamInfo at(const ParamMap& index, const std::string& address) {
  const std::optional<ParamInfo> p = index.find(address);
  EXPECT_TRUE(p) << address;
  return p.value_or(ParamInfo{});
}

// Clearing the catalogue before each test is enough here, since none of these tests publishes
// entries that would need removing afterwards.
class Index : public ::testing::Test {
 protected:
  void SetUp() override { publish_shortcut_catalogue({}); }
};

TEST_F(Index, EmptyDocuments) {
  // A root that is not an object produces no entries at all, not even the actions that an empty
  // object gets below.
  EXPECT_TRUE(composition_params(parse_json("[]")).empty());
  // These actions and the name belong to the composition itself, so they are indexed even when the
  // document mentions nothing.
  EXPECT_EQ(addresses(composition_params(parse_json("{}"))),
            (std::vector<std::string>{"/composition/connectnextcolumn", "/composition/connectprevcolumn",
                                      "/composition/disconnectall", "/composition/name",
                                      "/composition/selectnextdeck", "/composition/selectprevdeck"}));
  EXPECT_EQ(at(composition_params(parse_json("{}")), "/composition/name").label, "Composition · name");
}

// The strong address depends on the effect and on the parameter. Blur's Amount is strong under
// "effect" and weak directly below the effect, while for Transform it is the other way round. In
// the mixer, opacity is strong without the "mixer" segment and the blend mode is strong with it.
TEST_F(Index, StrongAndWeakEntries) {
  // Address segments are derived from the names by lower-casing them and dropping spaces and
  // underscores, so "Blend_Mode" and "Blend Mode" both become blendmode. The second effect called
  // Transform has to be told apart from the first and becomes transform2.
  const ParamMap index = composition_params(parse_json(R"({
    "layers": [{"name": {"value": "Pads"}, "video": {
      "Blend_Mode": {"id": 9, "valuetype": "ParamChoice", "value": "Add", "options": ["Alpha", "Add"]},
      "effects": [
        {"name": "Blur", "params": {"Amount": {"id": 1, "valuetype": "ParamRange", "value": 0.5, "min": 0, "max": 1}},
         "mixer": {"Opacity": {"id": 2, "valuetype": "ParamRange", "value": 1},
                   "Blend Mode": {"id": 3, "valuetype": "ParamChoice", "value": "Add", "options": ["Add"]}},
         "bypassed": {"id": 4, "valuetype": "ParamBoolean", "value": false}},
        {"name": "Transform", "params": {"Position X": {"id": 5, "valuetype": "ParamRange", "value": 0}}},
        {"name": "Transform", "params": {"Position X": {"id": 6, "valuetype": "ParamRange", "value": 0}}}
      ]}}]
  })"));
  struct Case {
    const char* address;
    bool weak;
  } cases[] = {
      {"/composition/layers/1/video/blendmode", false},
      {"/composition/layers/1/video/effects/blur/effect/amount", false},
      {"/composition/layers/1/video/effects/blur/amount", true},
      {"/composition/layers/1/video/effects/blur/opacity", false},
      {"/composition/layers/1/video/effects/blur/mixer/opacity", true},
      {"/composition/layers/1/video/effects/blur/mixer/blendmode", false},
      {"/composition/layers/1/video/effects/blur/blendmode", true},
      {"/composition/layers/1/video/effects/blur/bypassed", false},
      {"/composition/layers/1/video/effects/transform/positionx", false},
      {"/composition/layers/1/video/effects/transform/effect/positionx", true},
      {"/composition/layers/1/video/effects/transform2/positionx", false},
      {"/composition/layers/1/video/effects/transform2/effect/positionx", true},
  };
  // A missing address fails inside at, so the rows expecting false cannot pass just because the
  // default entry is not weak.
  for (const Case& c : cases) EXPECT_EQ(at(index, c.address).weak, c.weak) << c.address;
  // Labels keep the spelling of the document, unlike addresses, and put the layer's number and
  // name in front.
  EXPECT_EQ(at(index, "/composition/layers/1/video/blendmode").label, "L1 · Pads · video · Blend_Mode");
  // The "effect" segment of the address does not show up in the label, which goes straight from
  // the effect's name to the parameter's.
  EXPECT_EQ(at(index, "/composition/layers/1/video/effects/blur/effect/amount").label, "L1 · Pads · video · Blur · Amount");
  // Range completion from the address rules: transform fields get their unit and span.
  const ParamInfo& px = at(index, "/composition/layers/1/video/effects/transform/positionx");
  EXPECT_EQ(px.unit, "px");
  EXPECT_EQ(px.min, -16384);
  EXPECT_EQ(px.max, 16384);
  // The value of a choice is its zero-based position: "Add" is the second of "Alpha" and "Add",
  // which gives 1.
  EXPECT_EQ(at(index, "/composition/layers/1/video/blendmode").value, 1.0);
}

// Positions count from 1 and entries with nothing in them keep their place. Layer 1 is null, layer
// 2 has only a name, and layer 3 has eight clips, of which the first three are blank objects.
TEST_F(Index, LayersClipsAndLabels) {
  const ParamMap index = composition_params(parse_json(R"({
    "layers": [null, {"name": {"value": "Layer #"}}, {"clips": [
      {}, {}, {}, {"connected": {"id": 41, "value": "Connected & previewing"}, "selected": {"id": 42, "value": false},
                   "triggerstyle": {"id": 43, "valuetype": "ParamChoice", "value": "Piano", "options": ["Normal", "Piano"]}},
      {"name": {"value": "Intro"}, "connected": {"value": "", "index": 0},
       "video": {"opacity": {"id": 50, "valuetype": "ParamRange", "value": 1}}},
      {"connected": {"value": "x", "index": 4}},
      {"connected": {"value": "x", "index": 2.0}},
      {"transport": {"controls": {"playmode": {"id": 60, "valuetype": "ParamChoice", "value": "Loop"}}}}
    ]}]
  })"));
  // The null layer contributes no entries, yet the two layers after it are still numbered 2 and 3.
  for (const std::string& a : addresses(index)) EXPECT_FALSE(a.starts_with("/composition/layers/1/")) << a;
  // The "#" in a layer's name is replaced by the layer's number, so "Layer #" reads "Layer 2"
  // here.
  EXPECT_EQ(at(index, "/composition/layers/2/select").label, "L2 · Layer 2 · select");
  // Neither the layer nor the clip has a name, so both fall back to their numbers. The label of
  // connect leaves out the action, whereas that of select above ends with it.
  EXPECT_EQ(at(index, "/composition/layers/3/clips/4/connect").label, "L3 · Layer 3 · Clip 4");
  EXPECT_EQ(at(index, "/composition/layers/3/clips/5/connect").label, "L3 · Intro");

  const ParamInfo& c4 = at(index, "/composition/layers/3/clips/4/connect");
  // There is no index to go by here, so the text "Connected & previewing" alone must count as
  // connected.
  EXPECT_EQ(c4.value, 1.0);
  EXPECT_TRUE(c4.piano);
  // An action has no state of its own to follow, so it carries the id of the parameter that shows
  // its effect: connect watches "connected" (41) and select watches "selected" (42).
  EXPECT_EQ(c4.watch, 41);
  EXPECT_EQ(at(index, "/composition/layers/3/clips/4/select").watch, 42);
  EXPECT_EQ(at(index, "/composition/layers/3/clips/4/connected").id, 41);
  // The document gives no valuetype for "connected". Its text value would otherwise make it a Text
  // parameter, but it has to be a State.
  EXPECT_EQ(at(index, "/composition/layers/3/clips/4/connected").ptype, ParamKind::State);
  // The trigger style is reachable by two names, and the strong one is cliptriggerstyle although
  // the document's key is triggerstyle.
  EXPECT_FALSE(at(index, "/composition/layers/3/clips/4/cliptriggerstyle").weak);
  EXPECT_TRUE(at(index, "/composition/layers/3/clips/4/triggerstyle").weak);
  EXPECT_EQ(at(index, "/composition/layers/3/clips/4/triggerstyle").label, "L3 · Layer 3 · Clip 4 · Trigger Style");

  // An empty slot: its connect says so and none of its parameters is indexed.
  EXPECT_TRUE(at(index, "/composition/layers/3/clips/5/connect").empty);
  // Clip 5 has a name and a complete opacity parameter, but its connected index of 0 marks the
  // slot as empty, and that alone keeps the opacity out.
  EXPECT_FALSE(index.contains("/composition/layers/3/clips/5/video/opacity"));
  // The text "x" says nothing about the state, so the whole-number index 4 decides that the clip
  // counts as connected.
  EXPECT_EQ(at(index, "/composition/layers/3/clips/6/connect").value, 1.0);
  EXPECT_EQ(at(index, "/composition/layers/3/clips/7/connect").value, 0.0);  // a fractional index is none
  // Once the index 2.0 is disregarded only the text "x" is left, and that does not mark a slot as
  // empty.
  EXPECT_FALSE(at(index, "/composition/layers/3/clips/7/connect").empty);
  // Transport controls: strong under position/behaviour, weak under controls.
  EXPECT_FALSE(at(index, "/composition/layers/3/clips/8/transport/position/behaviour/playmode").weak);
  EXPECT_TRUE(at(index, "/composition/layers/3/clips/8/transport/controls/playmode").weak);
}

TEST_F(Index, ColumnsDecksGroupsAndTempo) {
  // Array elements that are not objects still count as columns, so the text "seven" is column 7.
  // The root id is 2^64 - 1, beyond the signed 64-bit range, and must not keep the rest of the
  // document from being indexed.
  const ParamMap index = composition_params(parse_json(R"({
    "columns": [{}, {"name": {"value": "column 2 "}, "connected": {"id": 7}}, {"name": {"value": "Drop"}},
                {"name": {"value": "Drop #"}}, 1, 2, "seven"],
    "decks": [{"name": {"value": "Deck 1"}, "selected": {"id": 8}}, {"name": {"value": "Live"}}],
    "layergroups": [{"columns": [{"name": {"value": "Drop #"}}, {"name": {"value": "Verse"}}]}],
    "tempocontroller": {"resync": {"id": 70, "valuetype": "ParamRange", "value": 0}},
    "id": 18446744073709551615
  })"));
  // Apart from letter case and the trailing space, this name equals the default one, so it is not
  // repeated as "Column 2 · column 2".
  EXPECT_EQ(at(index, "/composition/columns/2/connect").label, "Column 2");
  EXPECT_EQ(at(index, "/composition/columns/2/connect").watch, 7);
  EXPECT_EQ(at(index, "/composition/columns/3/connect").label, "Column 3 · Drop");
  // For a column, a name containing "#" adds nothing to the label: "Drop #" gives plain "Column
  // 4", while "Drop" in column 3 is appended.
  EXPECT_EQ(at(index, "/composition/columns/4/connect").label, "Column 4");
  EXPECT_EQ(at(index, "/composition/columns/7/select").label, "Column 7 · select");
  // Column 7 is not an object and has no "connected" parameter, so its connect action exists but
  // has no id to watch.
  EXPECT_FALSE(at(index, "/composition/columns/7/connect").watch);
  EXPECT_EQ(at(index, "/composition/decks/1/select").label, "Deck 1");
  EXPECT_EQ(at(index, "/composition/decks/1/select").watch, 8);
  EXPECT_EQ(at(index, "/composition/decks/2/select").label, "Deck 2 · Live");
  EXPECT_EQ(at(index, "/composition/groups/1/columns/1/connect").label, "Group 1 · Column 1");
  // Inside a group a column's own name takes the place of "Column 2", whereas a column of the
  // composition keeps its number and has the name appended.
  EXPECT_EQ(at(index, "/composition/groups/1/columns/2/connect").label, "Group 1 · Verse");
  // The document's key is "layergroups" but the address says "groups". The action is added
  // although the document does not mention it.
  EXPECT_EQ(at(index, "/composition/groups/1/disconnectlayers").ptype, ParamKind::Event);
  // The parameter Resolume reports at an action's address keeps its own description.
  EXPECT_EQ(at(index, "/composition/tempocontroller/resync").ptype, ParamKind::Range);
  EXPECT_EQ(at(index, "/composition/tempocontroller/tempotap").label, "Tempo · tempotap");
}

// A choice takes its index first, so index 2 wins over the value "A". Without an index the value
// is looked up among the options, "C" giving 2, and failing that it is read as a number, " 3 "
// giving 3 even with one option. Bounds are converted too: "0" becomes 0 and true becomes 1. Where
// valuetype is missing or empty, the JSON type of the value decides the kind, and null gives
// unknown.
TEST(Walkers, ParameterObjects) {
  struct Case {
    const char* object;
    const char* want;  // kind value min max
  } cases[] = {
      {R"({"valuetype": "ParamChoice", "index": 2, "value": "A", "options": ["A", "B", "C"]})", "choice 2 - -"},
      {R"({"valuetype": "ParamChoice", "value": "C", "options": ["A", "B", "C"]})", "choice 2 - -"},
      {R"({"valuetype": "ParamChoice", "value": " 3 ", "options": ["A"]})", "choice 3 - -"},
      {R"({"valuetype": "ParamRange", "value": 0.5, "min": "0", "max": true})", "range 0.5 0 1"},
      {R"({"valuetype": "ParamFoo", "value": 3})", "unknown 3 - -"},
      {R"({"valuetype": "", "value": true})", "bool 1 - -"},
      {R"({"value": 3, "id": 1})", "range 3 - -"},
      {R"({"value": "x", "id": 1})", "text - - -"},
      {R"({"value": null, "id": 1})", "unknown - - -"},
  };
  auto opt = [](std::optional<double> v) {
    if (!v) return std::string("-");
    std::string s = json::to_text(json::Value(*v));
    // Whole doubles are written with a trailing ".0", which is cut off so that the table can say
    // "2" for 2.0.
    return s.ends_with(".0") ? s.substr(0, s.size() - 2) : s;
  };
  for (const Case& c : cases) {
    const ParamInfo p = param_info_from_json(parse_json(c.object), "l");
    EXPECT_EQ(std::string(param_kind_name(p.ptype)) + " " + opt(p.value) + " " + opt(p.min) + " " + opt(p.max), c.want)
        << c.object;
  }
  EXPECT_TRUE(is_param_object(parse_json(R"({"value": 1, "id": 2})")));
  // Holding another parameter inside makes the object a container, even though it has both a value
  // and an id.
  EXPECT_FALSE(is_param_object(parse_json(R"({"value": 1, "id": 2, "x": {"valuetype": "ParamRange"}})")));
  EXPECT_FALSE(is_param_object(parse_json(R"({"value": 1})")));
  // The values need names because param_text and param_bool are given pointers to them.
  const json::Value two = parse_json("2.0"), twelve = parse_json(R"({"value": 12})");
  const json::Value upper = parse_json(R"("TRUE")"), yes = parse_json(R"("yes")");
  // The number keeps its written form "2.0", and in the next check an object is replaced by its
  // inner value.
  EXPECT_EQ(param_text(&two), "2.0");
  EXPECT_EQ(param_text(&twelve), "12");
  EXPECT_TRUE(param_bool(&upper));
  EXPECT_FALSE(param_bool(&yes));
  // Names are lower-cased and lose their spaces, and repeats are numbered from 2. An empty name is
  // counted the same way, so the second one becomes just "2". The result has one entry per input,
  // in the same order.
  EXPECT_EQ(unique_osc_names({"Blur", "", "blur", "", "Edge Detection"}),
            (std::vector<std::string>{"blur", "", "blur2", "2", "edgedetection"}));
}

TEST(Walkers, PaletteAndDepth) {
  ParamIndex index;
  register_param(index, "/c/color",
                 parse_json(R"({"id": 3, "valuetype": "ParamColor", "value": "#00ff00",
                                "palette": ["#ff0000", "#00ff00", 7]})"),
                 "Col");
  // Moving the entries into finish uses them up, and the map it returns lives only until the end
  // of this statement, so the entry is kept as a copy.
  const ParamInfo colors = std::move(index.entries).finish().at("/c/color/palette/colors");
  EXPECT_EQ(colors.ptype, ParamKind::Choice);
  // The current colour "#00ff00" is the second entry of the palette, hence position 1.
  EXPECT_EQ(colors.value, 1.0);
  EXPECT_EQ(colors.options, (std::vector<std::string>{"#ff0000", "#00ff00", "7"}));
  EXPECT_EQ(colors.label, "Col · palette");
  // The palette choice is made from the colour parameter and carries that parameter's id.
  EXPECT_EQ(colors.id, 3);

  // Thirteen levels of containers are walked; a fourteenth is cut off.
  auto nested = [](int levels) {
    std::string s = R"({"p": {"valuetype": "ParamRange", "value": 1}})";
    // The innermost object already holds p, so nested(12) consists of thirteen containers and
    // nested(13) of fourteen.
    for (int i = 0; i < levels; ++i) s = R"({"n": )" + s + "}";
    return parse_json(s);
  };
  ParamIndex deep;
  walk_params(deep, nested(12), "/x", "", {}, 0);
  EXPECT_EQ(std::move(deep.entries).finish().size(), 1u);
  ParamIndex deeper;
  walk_params(deeper, nested(13), "/x", "", {}, 0);
  EXPECT_TRUE(std::move(deeper.entries).finish().empty());
  ParamIndex late;
  // The last argument is the depth reached so far. Starting at 13 exceeds the limit at once, even
  // for a document with a single container.
  walk_params(late, nested(0), "/x", "", {}, 13);
  EXPECT_TRUE(std::move(late.entries).finish().empty());
  // The flag sets the standing of whatever is inserted next, so a walk must not leave it switched
  // on.
  EXPECT_FALSE(deep.weak);
}

}  // namespace
}  // namespace tavrik
