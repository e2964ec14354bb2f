/*
 * Checks what lookup_param_by_address reports for an address on its own, with no composition
 * document to consult. An expected answer is written as a Want, and expect_info compares it with
 * the returned ParamInfo. The shortcut catalogue is shared state that changes the answers, so the
 * fixture publishes an empty one around each test. The first two tests therefore see the address
 * rules alone, while the last one publishes entries and looks at how they confirm or replace what
 * the rules say.
 */
#include "resparam/lookup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "resparam/catalogue.h"

namespace tavrik {
namespace {

// NaN stands for "no bound expected". It compares unequal even to itself, so it has to be detected
// with std::isnan and never with ==.
constexpr double kNone = NAN;

// The defaults let a row name only what matters: {E} expects an event with no range, no unit and
// no guess, while {R, 0, 1} adds the two bounds.
struct Want {
  ParamKind kind;
  double min = kNone, max = kNone;
  const char* unit = "";
  bool guess = false;
};

void expect_info(const ParamInfo& p, const Want& w, std::string_view address) {
  SCOPED_TRACE(std::string(address));
  EXPECT_EQ(p.ptype, w.kind);
  EXPECT_EQ(p.guess, w.guess);
  EXPECT_EQ(p.unit, w.unit);
  // Only min decides whether a range is expected, so a Want must give both bounds or neither. A
  // max given alone would be ignored.
  if (std::isnan(w.min)) {
    EXPECT_FALSE(p.min);
    EXPECT_FALSE(p.max);
  } else {
    // A fatal check, because the next two lines dereference both bounds. It leaves only this
    // helper, so a table loop in the caller still goes on to its next row.
    ASSERT_TRUE(p.min && p.max);
    EXPECT_EQ(*p.min, w.min);
    EXPECT_EQ(*p.max, w.max);
  }
  // An address alone yields neither an exact description nor a label, whichever rule or catalogue
  // entry answered.
  EXPECT_FALSE(p.exact);
  EXPECT_TRUE(p.label.empty());
}

class Lookup : public ::testing::Test {
 protected:
  // Entries published earlier in the same process would otherwise answer in place of the rules.
  void SetUp() override { publish_shortcut_catalogue({}); }
  // CatalogueOverrides publishes entries of its own, which must not reach tests that run later.
  void TearDown() override { publish_shortcut_catalogue({}); }
};

TEST_F(Lookup, AddressRules) {
  const ParamKind E = ParamKind::Event, B = ParamKind::Bool, R = ParamKind::Range, C = ParamKind::Choice,
                  T = ParamKind::Text, S = ParamKind::State, U = ParamKind::Unknown;
  // Neighbouring rows mark where a rule stops. Repeated slashes count as one, but a layer number
  // that is not a number gives Unknown. Opacity is known below a layer or a group and not below a
  // column. Below an effect, an unfamiliar parameter name still gets an answer, marked as a guess:
  // amount becomes 0 to 1, hue becomes -180 to 180 degrees and flipx becomes a Bool. The effect's
  // own address, with no parameter after it, stays Unknown.
  struct Case {
    const char* address;
    Want want;
  } cases[] = {
      {"/composition/layers/2/clear", {E}},
      {"/composition//layers///2/clear", {E}},
      {"/composition/layers/x/clear", {U}},
      {"/composition/layers/2/clips/3/transport/controls/speed", {R, 0, 10, "×"}},
      {"/composition/layers/2/clips/3/transport/position/behaviour/duration", {R, 0, 3600, "s"}},
      {"/composition/layers/2/clips/3/connected", {S}},
      {"/composition/layers/2/clips/3/transport/cuepoints/jumpparams/jump2", {E}},
      {"/composition/layers/2/video/opacity", {R, 0, 1}},
      {"/composition/layers/2/audio/volume", {R, -192, 0, "dB"}},
      {"/composition/layers/2/transition/duration", {R, 0, 10, "s"}},
      {"/composition/layers/2/dashboard/link3", {R, 0, 1}},
      {"/composition/layers/2/foo/behaviour/playmode", {C}},
      {"/composition/layers/2/nothing", {U}},
      {"/composition/selectedclip/transport/controls/play", {E}},
      {"/composition/selectedcolumn/connect", {E}},
      {"/composition/columns/4/video/opacity", {U}},
      {"/composition/columns/4/name", {T}},
      {"/composition/decks/1/selected", {B}},
      {"/composition/groups/1/columns/2/connect", {E}},
      {"/composition/groups/1/forwards", {E}},
      {"/composition/groups/1/video/opacity", {R, 0, 1}},
      {"/composition/layers/1/video/effects/blur2/effect/amount", {R, 0, 1, "", true}},
      {"/composition/layers/1/video/effects/transform2/positionx", {R, -16384, 16384, "px"}},
      {"/composition/layers/1/video/effects/transform/wobble", {R, 0, 1, "", true}},
      {"/composition/layers/1/video/effects/screenlayertransform/scale", {R, 0, 10, "×"}},
      {"/composition/layers/1/video/effects/screenlayertransform/rotation", {R, -180, 180, "°"}},
      {"/composition/layers/1/video/effects/screenlayertransform/foo", {R, 0, 1, "", true}},
      {"/composition/layers/1/video/effects/kaleido/mixer/blendmode", {C}},
      {"/composition/layers/1/video/effects/kaleido/palette/colors", {C}},
      {"/composition/layers/1/video/effects/kaleido/hue", {R, -180, 180, "°", true}},
      {"/composition/layers/1/video/effects/kaleido/flipx", {B, kNone, kNone, "", true}},
      {"/composition/layers/1/video/effects/kaleido/retrigger", {E, kNone, kNone, "", true}},
      {"/composition/layers/1/video/effects/kaleido/shape", {C, kNone, kNone, "", true}},
      {"/composition/layers/1/video/effects/kaleido/bypassed", {B}},
      {"/composition/layers/1/video/effects/kaleido", {U}},
      {"/composition/video/effects/blur", {U}},
      {"/composition/effects/blur/amount", {U}},
      {"/composition/tempocontroller/tempo", {R, 20, 500, "BPM"}},
      {"/composition/tempocontroller/foo", {E, kNone, kNone, "", true}},
      {"/composition/tempocontroller", {E, kNone, kNone, "", true}},
      {"/composition/tempocontroller/tempotap", {E}},
      {"/composition/crossfader/phase", {R, -1, 1}},
      {"/composition/crossfader/transform/rotation", {R, -180, 180, "°"}},
      {"/composition/crossfader/transform/zz", {R, 0, 1, "", true}},
      {"/composition/crossfader/video/mixer/blendmode", {C}},
      {"/composition/speed", {R, 0, 10, "×"}},
      {"/composition/disconnectall", {E}},
      {"/composition/master", {R, 0, 1}},
      {"/application/ui/clipsscrollbar", {R, 0, 1}},
      {"/application/ui/zoom", {R, 0, 1, "", true}},
      {"/audiodevicemanager/anything", {R, 0, 1}},
      {"/composition", {U}},
      {"/layers/1/clear", {U}},
      {"", {U}},
  };
  for (const Case& c : cases) expect_info(lookup_param_by_address(c.address), c.want, c.address);
}

TEST_F(Lookup, NormalisesTheAddress) {
  const ParamInfo p = lookup_param_by_address(" /Composition/Layers/2/Video/Opacity \t");
  EXPECT_EQ(p.address, "/composition/layers/2/video/opacity");
  // The definite 0 to 1 range shows that the rules run on the trimmed, lower-case form and not on
  // the text as it was passed in.
  expect_info(p, {ParamKind::Range, 0, 1}, p.address);
  // Full Unicode lower-casing, not just ASCII.
  EXPECT_EQ(lookup_param_by_address("\u00a0/Composition/ÉFFECTS\u2003").address, "/composition/éffects");
  EXPECT_EQ(lookup_param_by_address("   ").address, "");
}

TEST_F(Lookup, CatalogueOverrides) {
  // Each entry pairs a kind with an option count, which matters only for a Choice. The keys are
  // lower case, the form to which a looked-up address is brought.
  publish_shortcut_catalogue({
      {"/composition/layers/1/video/effects/blur/amount", {ParamKind::Choice, 3}},
      {"/composition/layers/1/video/opacity", {ParamKind::Range, 0}},
      {"/composition/speed", {ParamKind::Bool, 0}},
      {"/composition/layers/1/video/effects/glow/amount", {ParamKind::Range, 0}},
      {"/composition/tempocontroller/foo", {ParamKind::Event, 0}},
      {"/composition/layers/1/clear", {ParamKind::Range, 0}},
  });
  const ParamInfo blur = lookup_param_by_address("/Composition/Layers/1/Video/Effects/Blur/Amount");
  // By the rules alone this effect parameter would be a guessed range. The catalogue's Choice
  // removes the bounds and the guess mark together.
  expect_info(blur, {ParamKind::Choice}, blur.address);
  // The catalogue knows how many options there are but not their names, so a count of 3 becomes
  // the texts "1", "2" and "3".
  EXPECT_EQ(blur.options, (std::vector<std::string>{"1", "2", "3"}));
  expect_info(lookup_param_by_address("/composition/layers/1/video/opacity"), {ParamKind::Range, 0, 1}, "opacity");
  // The rules give speed a range of 0 to 10 with the unit "×". Once the kind changes to Bool,
  // neither the bounds nor the unit may survive.
  expect_info(lookup_param_by_address("/composition/speed"), {ParamKind::Bool}, "speed");
  // A guessed range confirmed by Resolume keeps its range and is no longer a guess.
  expect_info(lookup_param_by_address("/composition/layers/1/video/effects/glow/amount"), {ParamKind::Range, 0, 1},
              "glow");
  // A guess of the right kind is confirmed.
  expect_info(lookup_param_by_address("/composition/tempocontroller/foo"), {ParamKind::Event}, "foo");
  // A different kind replaces the rules' answer; a range then spans 0..1.
  expect_info(lookup_param_by_address("/composition/layers/1/clear"), {ParamKind::Range, 0, 1}, "clear");
}

}  // namespace
}  // namespace tavrik
