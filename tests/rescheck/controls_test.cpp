// Which controls the check presses, and who presses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "peers/fake_resolume.h"
#include "rescheck/controls.h"
#include "resparam/composition.h"

namespace tavrik::rescheck {
namespace {

// By default the parameter has an id and no watch. Tests pass nullopt as the id for a control that
// has no value of its own, and a watch id for one whose effect is read from another parameter.
ParamInfo param(std::string address, ParamKind k, std::optional<std::int64_t> id = 1,
                std::optional<std::int64_t> watch = std::nullopt) {
  ParamInfo p;
  p.address = std::move(address);
  p.ptype = k;
  p.id = id;
  p.watch = watch;
  p.exact = true;
  return p;
}

// Fills just the parameter map. The layer list stays empty, so a rule that looks up a layer by
// number finds none in such a model.
CompositionModel model_of(std::vector<ParamInfo> params) {
  ParamMap::Builder filled;
  for (const ParamInfo& p : params) filled.insert(p.address, p, p.weak);
  CompositionModel m;
  m.params = std::move(filled).finish();
  return m;
}

std::vector<std::string> addresses(const std::vector<CheckItem>& items) {
  std::vector<std::string> out;
  for (const CheckItem& i : items) out.push_back(i.address);
  return out;
}

TEST(KindKey, Table) {
  // Two addresses with the same key count as one kind. A path part that is just a number becomes
  // #, and an effect name loses its trailing digits, so blur2 and blur agree while an effect
  // called 42 is left with an empty name. A link keeps its number when it has two digits: link3
  // and link7 share a key, link12 does not. Doubled slashes collapse.
  const std::pair<const char*, const char*> cases[] = {
      {"/composition/layers/2/clips/13/video/opacity", "composition/layers/#/clips/#/video/opacity"},
      {"/composition/layers/1/video/effects/blur2/effect/amount", "composition/layers/#/video/effects/blur/effect/amount"},
      {"/composition/layers/1/video/effects/blur/effect/amount", "composition/layers/#/video/effects/blur/effect/amount"},
      {"/composition/layers/1/video/effects/42/bypassed", "composition/layers/#/video/effects//bypassed"},
      {"/composition/video/effects/x/effect/link3", "composition/video/effects/x/effect/link#"},
      {"/composition/video/effects/x/effect/link7", "composition/video/effects/x/effect/link#"},
      {"/composition/video/effects/x/effect/link12", "composition/video/effects/x/effect/link12"},
      {"/composition/decks/3/select", "composition/decks/#/select"},
      {"//composition//master", "composition/master"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(kind_key(param(address, ParamKind::Range)), key) << address;
  // A clip's connect event also carries its press style in the key, so clips of different styles
  // do not stand in for each other.
  ParamInfo clip = param("/composition/layers/1/clips/2/connect", ParamKind::Event);
  EXPECT_EQ(kind_key(clip), "composition/layers/#/clips/#/connect [Normal]");
  clip.toggle = true;
  EXPECT_EQ(kind_key(clip), "composition/layers/#/clips/#/connect [Toggle]");
  // The toggle flag is still set here, which shows that piano wins when both are true.
  clip.piano = true;
  EXPECT_EQ(kind_key(clip), "composition/layers/#/clips/#/connect [Piano]");
}

TEST(ChooseControls, OnePerKindOnTheFakeComposition) {
  test::FakeComposition c;
  // Makes layer 2, clip 2 a Piano clip; it must turn up beside the Normal clip of layer 1.
  c.piano = {{2, 2}};
  const CompositionModel m = parse_composition(test::resolume_composition(c));
  const CheckControls got = choose_check_controls(m, false, "");
  std::set<std::string> keys;
  // insert reports false for a key already in the set, so a second item of the same kind fails and
  // its address is printed.
  for (const CheckItem& i : got.items) EXPECT_TRUE(keys.insert(kind_key(i.param)).second) << i.address;
  // Items are grouped by run class first, and sorted by address inside one class.
  EXPECT_TRUE(std::is_sorted(got.items.begin(), got.items.end(), [](const CheckItem& a, const CheckItem& b) {
    return a.runClass != b.runClass ? a.runClass < b.runClass : a.address < b.address;
  }));
  const auto find = [&](const std::string& a) {
    return std::find_if(got.items.begin(), got.items.end(), [&](const CheckItem& i) { return i.address == a; });
  };
  const auto normal = find("/composition/layers/1/clips/1/connect");
  ASSERT_NE(normal, got.items.end());
  EXPECT_EQ(normal->runClass, RunClass::ClipConnect);
  EXPECT_TRUE(normal->clipConnect);
  EXPECT_EQ(normal->layer, 1u);
  EXPECT_EQ(normal->clip, 1u);
  // The press goes to "connect", but the result is read from the neighbouring "connected"
  // parameter, so readId must hold that one's id.
  EXPECT_EQ(static_cast<std::int64_t>(normal->readId), *m.params.at("/composition/layers/1/clips/1/connected").id);
  const auto piano = find("/composition/layers/2/clips/2/connect");
  ASSERT_NE(piano, got.items.end());  // a Piano clip is its own kind
  EXPECT_TRUE(piano->param.piano);
  const auto clear = find("/composition/layers/1/clear");
  ASSERT_NE(clear, got.items.end());
  EXPECT_EQ(clear->runClass, RunClass::Button);
  // Clearing an empty layer would show nothing, so the item names a clip to connect first.
  // Afterwards 0 is expected both while the button is held and after its release.
  EXPECT_EQ(clear->prepAddress, "/composition/layers/1/clips/1/connect");
  EXPECT_EQ(clear->heldExpect, 0.0);
  EXPECT_EQ(clear->afterExpect, 0.0);
  EXPECT_EQ(find("/composition/columns/1/connect")->runClass, RunClass::ColumnConnect);
  EXPECT_EQ(find("/composition/decks/1/select")->runClass, RunClass::Composition);
  EXPECT_EQ(find("/composition/master")->runClass, RunClass::Worker);
  for (const CheckItem& i : got.items) {
    EXPECT_FALSE(i.address.ends_with("/selected") && i.address.starts_with("/composition/decks/")) << i.address;
    // Compares by the order of the enum: Color and the kinds declared after it must not be chosen.
    // A new kind placed before Color would pass this test.
    EXPECT_LT(i.param.ptype, ParamKind::Color) << i.address;
  }
  const auto sent = std::find_if(got.send_only.begin(), got.send_only.end(),
                                 [](const SendOnlyItem& s) { return s.address == "/composition/layers/1/select"; });
  EXPECT_NE(sent, got.send_only.end());  // no watched parameter

  // With the second argument true the limit of one item per kind is lifted, so layer 2's master is
  // listed as well.
  const CheckControls all = choose_check_controls(m, true, "");
  EXPECT_GT(all.items.size(), got.items.size());
  const std::vector<std::string> every = addresses(all.items);
  EXPECT_NE(std::find(every.begin(), every.end(), "/composition/layers/2/master"), every.end());
}

TEST(ChooseControls, FilterFirstOfAKindAndDrops) {
  const CompositionModel m = model_of({
      param("/composition/layers/1/master", ParamKind::Range, std::nullopt),  // takes the kind, then is dropped
      param("/composition/layers/2/master", ParamKind::Range, 7),
      param("/composition/layers/1/clips/1/transport/position", ParamKind::Range, 8),
      param("/composition/recorder/record", ParamKind::Bool, 9),
      param("/composition/decks/1/selected", ParamKind::Bool, 10),
      param("/composition/layers/1/clips/1/cuepoints/setparams/a", ParamKind::Range, 11),
      param("/composition/layers/1/name", ParamKind::Text, 12),
      param("/composition/columns/1/connect", ParamKind::Event, std::nullopt, 13),
      param("/composition/groups/1/columns/2/connect", ParamKind::Event, std::nullopt, 14),
      param("/composition/groups/1/clear", ParamKind::Event, std::nullopt, 15),
      param("/composition/layers/3/clear", ParamKind::Event),  // an unknown layer: sent only
      param("/composition/tempocontroller/tempotap", ParamKind::Event),  // no watch: sent only
  });
  CheckControls got = choose_check_controls(m, false, "");
  // The master of layer 2 is missing because layer 1's, which has no id, came first and used up
  // the kind. The recorder, the deck's selected flag, the cue point setting and the text are
  // dropped by their own rules. The three events have no id but are kept through their watch.
  EXPECT_EQ(addresses(got.items),
            (std::vector<std::string>{"/composition/layers/1/clips/1/transport/position",
                                      "/composition/columns/1/connect", "/composition/groups/1/columns/2/connect",
                                      "/composition/groups/1/clear"}));
  // Controls whose effect cannot be read back are still pressed, but land in this second list.
  ASSERT_EQ(got.send_only.size(), 2u);
  EXPECT_EQ(got.send_only[0].address, "/composition/layers/3/clear");
  EXPECT_EQ(got.send_only[1].address, "/composition/tempocontroller/tempotap");
  got = choose_check_controls(m, true, "");
  // Layer 1's master would sort between these two, so its absence shows that a parameter without
  // an id stays out even here.
  EXPECT_EQ(got.items.front().address, "/composition/layers/1/clips/1/transport/position");
  EXPECT_EQ(got.items[1].address, "/composition/layers/2/master");  // with --all the kind does not stop it
  // The filter matches part of an address. The cue point address contains "clips" too and is still
  // left out, so the filter does not override the drops. It applies to the send-only list as well.
  got = choose_check_controls(m, false, "clips");
  EXPECT_EQ(addresses(got.items), (std::vector<std::string>{"/composition/layers/1/clips/1/transport/position"}));
  EXPECT_TRUE(got.send_only.empty());
}

TEST(ChooseControls, LayerClearNeedsAPlainWatchedClip) {
  test::FakeComposition c;
  c.layers = 1;
  c.groups = 0;
  c.clips = 3;
  // Leaves no clip fit to fill the layer: the first slot is empty and the other two are Piano.
  // Having no groups keeps group clears out of the result.
  c.empty = {{1, 1}};
  c.piano = {{1, 2}, {1, 3}};
  const CompositionModel m = parse_composition(test::resolume_composition(c));
  const CheckControls got = choose_check_controls(m, false, "/clear");
  EXPECT_TRUE(got.items.empty());
  // With no clip to connect beforehand, the clear has no visible effect to compare, so it moves to
  // the send-only list instead of vanishing.
  ASSERT_EQ(got.send_only.size(), 1u);
  EXPECT_EQ(got.send_only[0].address, "/composition/layers/1/clear");
  // A model without parameters offers no clip to connect, and the result is then empty.
  EXPECT_FALSE(first_connect_clip(CompositionModel{}, 1, m.layers[0].clips));
}

}  // namespace
}  // namespace tavrik::rescheck
