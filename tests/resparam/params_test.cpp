/*
 * Checks the basic pieces that describe parameters: turning type names into kinds, reading a
 * clip's trigger style, and storing and listing entries by address. Entries go into a ParamIndex,
 * whose weak flag gives the next insertions their standing, and finishing its entries produces the
 * ParamMap that params_under_node searches. The trigger style cases parse small JSON clips, while
 * the index tests use entries that have nothing but a kind.
 */
#include "resparam/params.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "model/page_values.h"

namespace tavrik {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Plain names must match completely and in letter case, apart from surrounding spaces:
// "ParamRangeX" and "paramrange" are both Unknown. A bracketed type is recognised inside a longer
// name, so "Param[bool]X" is still a Bool.
TEST(ParamKinds, FromTypeNames) {
  struct Case {
    const char* name;
    ParamKind want;
  } cases[] = {
      {"ParamEvent", ParamKind::Event},        {" ParamRange ", ParamKind::Range},
      {"ParamRangeX", ParamKind::Unknown},     {"RangedParam[bool]", ParamKind::Bool},
      {"Param[bool]X", ParamKind::Bool},       {"ParamBoolean", ParamKind::Bool},
      {"ParamBooleanX", ParamKind::Unknown},   {"ParamChoice[int]", ParamKind::Choice},
      {"RangedParam[double]", ParamKind::Range}, {"ParamColor", ParamKind::Color},
      {"ParamState", ParamKind::State},        {"ParamText", ParamKind::Text},
      {"ParamString", ParamKind::Text},        {"ParamTex", ParamKind::Unknown},
      {"paramrange", ParamKind::Unknown},      {"", ParamKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(param_kind(c.name), c.want) << c.name;
}

TEST(ParamKinds, JsonNames) {
  const char* names[] = {"event", "bool", "range", "choice", "color", "text", "state", "unknown"};
  // The names are matched to the kinds by their numeric values 0 to 7, so reordering the
  // enumerators breaks this test unless the list above is reordered too.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(param_kind_name(static_cast<ParamKind>(i)), names[i]);
}

// Text is matched without regard to case and may contain more, as in "PIANO mode". A number is a
// position in the options, so 1 in ["a", "Toggle"] means toggle. Without options the built-in
// order applies, where 2 is piano. A position past the end gives neither style. The key
// cliptriggerstyle is read only when triggerstyle is absent: a triggerstyle of the wrong type
// still hides it.
TEST(ClipTriggerStyle, Table) {
  struct Case {
    const char* clip;
    bool piano, toggle;
  } cases[] = {
      {R"({"triggerstyle":{"value":"Piano"}})", true, false},
      {R"({"triggerstyle":{"value":"PIANO mode"}})", true, false},
      {R"({"triggerstyle":{"index":1,"options":["Normal","Toggle","Piano"]}})", false, true},
      {R"({"triggerstyle":{"value":2}})", true, false},
      {R"({"triggerstyle":{"value":5}})", false, false},
      {R"({"triggerstyle":{"value":-1}})", false, false},  // not a non-negative integer: position 0
      {R"({"triggerstyle":{"value":1,"options":["a","Toggle"]}})", false, true},
      {R"({"triggerstyle":{"value":3,"options":["a","Toggle"]}})", false, false},
      {R"({"triggerstyle":{"index":2}})", true, false},
      {R"({"triggerstyle":{"index":7,"options":["Piano"]}})", false, false},
      {R"({"cliptriggerstyle":{"value":"toggle"}})", false, true},
      {R"({"triggerstyle":"piano","cliptriggerstyle":{"value":"piano"}})", false, false},
      {R"({"triggerstyle":{"options":[1,"Piano"],"index":0}})", false, false},  // a non-text option is empty
      {R"([{"triggerstyle":{"value":"piano"}}])", false, false},
  };
  for (const Case& c : cases) {
    const TriggerStyle s = clip_trigger_style(parse(c.clip));
    EXPECT_EQ(s.piano, c.piano) << c.clip;
    EXPECT_EQ(s.toggle, c.toggle) << c.clip;
  }
}

ParamInfo entry(ParamKind k) {
  ParamInfo p;
  p.ptype = k;
  return p;
}

TEST(ParamIndex, FirstStrongEntryWinsAndWeakNeverDisplaces) {
  ParamIndex index;
  // The standing of an insertion comes from this flag on the index and not from the entry handed
  // in.
  index.weak = true;
  index_insert(index, "/a", entry(ParamKind::Bool));
  index_insert(index, "/a", entry(ParamKind::Text));  // weak over weak: the first stays
  // Finishing a copy of the builder leaves index.entries intact for the insertions that follow.
  // The final check below moves it instead, since nothing more is added.
  EXPECT_EQ(ParamMap::Builder(index.entries).finish().at("/a").ptype, ParamKind::Bool);
  index.weak = false;
  index_insert(index, "/a", entry(ParamKind::Range));  // strong replaces weak
  index_insert(index, "/a", entry(ParamKind::Event));  // strong never replaces strong
  index.weak = true;
  index_insert(index, "/a", entry(ParamKind::Choice));
  const ParamInfo a = std::move(index.entries).finish().at("/a");
  EXPECT_EQ(a.ptype, ParamKind::Range);
  EXPECT_FALSE(a.weak);
  // The entries were created without an address, so the insertion must have filled it in.
  EXPECT_EQ(a.address, "/a");
}

TEST(ParamIndex, ParamsUnderNode) {
  ParamIndex index;
  // The list mixes parameters of several nodes with near misses. layers/10 begins with the same
  // characters as layers/1, so a prefix test that ignored the segment boundary would list it by
  // mistake.
  for (const char* a : {"/composition/name", "/composition/speed", "/composition/layers/1/clear",
                        "/composition/layers/1/video/opacity", "/composition/layers/1/clips/2/connect",
                        "/composition/layers/1/clips/2/video/effects/blur/amount",
                        "/composition/layers/1/video/effects/blur/bypassed", "/composition/layers/10/clear",
                        "/composition/columns/1/connect", "/composition/decks/1/select",
                        "/composition/selectedlayer/clear", "/composition/groups/1/select",
                        "/composition/groups/1/columns/2/connect", "/composition/groups/1/columns/2/name",
                        "/composition/video/effects/transform/scale"})
    index_insert(index, a, entry(ParamKind::Event));
  // The weak select lies directly below layer 1, where a strong entry would be listed. None of the
  // expected lists contains it.
  index.weak = true;
  index_insert(index, "/composition/layers/1/select", entry(ParamKind::Event));
  const ParamMap map = std::move(index.entries).finish();
  auto addresses = [&](std::string_view node) {
    std::vector<std::string> out;
    for (const ParamInfo& p : params_under_node(map, node)) out.push_back(p.address);
    return out;
  };
  using V = std::vector<std::string>;
  // Only the layer's own parameters belong here. Those of its clip, of its effect and of layer 10
  // are left out.
  const V layer{"/composition/layers/1/clear", "/composition/layers/1/video/opacity"};
  EXPECT_EQ(addresses("/composition/layers/1"), layer);
  EXPECT_EQ(addresses(" /Composition/Layers/1// "), layer);
  // Layers, columns, decks, groups, the selected layer and the effects are nodes of their own, so
  // just two of the addresses are left for the composition.
  EXPECT_EQ(addresses("/composition"), (V{"/composition/name", "/composition/speed"}));
  // A clip's effects appear only under the effect.
  EXPECT_EQ(addresses("/composition/layers/1/clips/2"), (V{"/composition/layers/1/clips/2/connect"}));
  EXPECT_EQ(addresses("/composition/layers/1/video/effects/blur"), (V{"/composition/layers/1/video/effects/blur/bypassed"}));
  // A group lists the connect of its columns but not their names. The result is in address order:
  // select was inserted first and still comes last.
  EXPECT_EQ(addresses("/composition/groups/1"),
            (V{"/composition/groups/1/columns/2/connect", "/composition/groups/1/select"}));
  EXPECT_EQ(addresses("/composition/groups/1/columns/2"),
            (V{"/composition/groups/1/columns/2/connect", "/composition/groups/1/columns/2/name"}));
}

}  // namespace
}  // namespace tavrik
