/*
 * Checks how an address typed by a user is judged and what a button for it should send.
 * classify_osc_address takes the address with either a parameter map or a whole composition model,
 * and reports a warning, the arguments for press and release, and a display name. The warning and
 * press tests share one parsed composition, and the last test builds its parameters by hand.
 * args_text turns argument lists into short strings so that the tables stay readable.
 */
#include "resparam/recognize.h"

#include <gtest/gtest.h>

#include "resparam/catalogue.h"
#include "resparam/composition.h"
#include "support/json.h"

namespace tavrik {
namespace {

using test::parse_json;

// Gives "type:value" pairs joined by commas, or an empty string for no arguments. Values are
// written as JSON, so text appears in quotes and a whole float keeps its ".0".
std::string args_text(const std::vector<OscArg>& args) {
  std::string s;
  for (const OscArg& a : args) s += (s.empty() ? "" : ",") + a.type + ":" + json::to_text(a.value);
  return s;
}

// Two layers; layer 1 has two clips (the second empty) and the effects Blur and Glow.
const CompositionModel& two_layers() {
  // The model is static, so it is parsed once and the pointers that the tests take into it stay
  // valid until the program ends.
  static const CompositionModel m = parse_composition(parse_json(R"({
    "layers": [
      {"clips": [{"connected": {"value": "Connected"}}, {"connected": {"value": "Empty"}}],
       "video": {"opacity": {"id": 1, "valuetype": "ParamRange", "value": 0.7, "min": 0, "max": 1},
                 "effects": [{"name": "Blur", "bypassed": {"id": 2, "valuetype": "ParamBoolean", "value": false},
                              "params": {"Amount": {"id": 3, "valuetype": "ParamRange", "value": 0.3}}},
                             {"name": "Glow", "bypassed": {"id": 8, "value": true}}]}},
      {"video": {"mode": {"id": 4, "valuetype": "ParamChoice", "index": 3, "options": ["a", "b", "c", "d"]}}}
    ],
    "speed": {"id": 5, "valuetype": "ParamRange", "value": 1, "min": 0, "max": 10},
    "state": {"id": 6, "valuetype": "ParamState", "value": "x"},
    "tint": {"id": 7, "valuetype": "ParamColor", "value": "#fff"}
  })"));
  return m;
}

TEST(Recognition, Warnings) {
  publish_shortcut_catalogue({});
  const ParamMap* idx = &two_layers().params;
  // In this table ok is false only for malformed addresses, namely those with the warnings empty,
  // slash and chars. An address that is well formed but names something absent stays ok and just
  // carries a warning. Layer 3 gives noLayer because the composition has two, and clip 9 gives
  // noClip. An empty warn means there is nothing to report.
  struct Case {
    const char* address;
    bool with_index;
    bool ok;
    const char* warn;
  } cases[] = {
      {" /Composition/ ", true, false, "empty"},
      {"/", false, false, "empty"},
      {"composition/layers/1", true, false, "slash"},
      {"/composition/layers/1/video opacity", true, false, "chars"},
      {"/composition/layers/#/clear", true, false, "chars"},
      {"/composition/layers/[1]/clear", false, false, "chars"},
      {"/composition/layers/1/\u2003x", false, false, "chars"},
      {"/composition/layers/3/video/opacity", true, true, "noLayer"},
      {"/composition/layers/1/clips/9/connect", true, true, "noClip"},
      {"/composition/layers/1/clips/2/connect", true, true, "emptyClip"},
      {"/composition/layers/1/video/effects/blurr/bypassed", true, true, "noEffect"},
      {"/foo/bar", true, true, "notComp"},
      {"/foo/bar", false, true, "notComp"},
      {"/composition/layers/9/foo", false, true, "unknown"},  // without a composition there is no walk
      {"/composition/layers/1/video/effects/blur/bypassed", true, true, "fxOn"},
      {"/composition/layers/1/video/effects/blur/effect/amount", true, true, ""},
      {"/composition/layers/1/video/effects/blur/effect/wobble", true, true, "guess"},
      {"/composition/state", true, true, "readOnly"},
      {"/composition/layers/2/clips/1/connected", true, true, "readOnly"},  // state even after noClip
      {"/composition/tint", true, true, "color"},
      {"/composition/name", true, true, "text"},
      {"/composition/layers/1/clear", true, true, ""},
  };
  for (const Case& c : cases) {
    // Passing null instead of the map leaves only the address rules, which is why layers/9 is
    // merely unknown there and not a missing layer.
    const OscRecognition r = classify_osc_address(c.address, c.with_index ? idx : nullptr);
    // The sorted addresses answer the prefix questions the same as a scan.
    const OscRecognition sorted = classify_osc_address(c.address, c.with_index ? &two_layers() : nullptr);
    // Comparing the JSON forms checks the whole reported description at once, not just the fields
    // tested below.
    EXPECT_EQ(param_info_to_value(sorted), param_info_to_value(r)) << c.address;
    EXPECT_EQ(r.ok, c.ok) << c.address;
    EXPECT_EQ(r.warn, c.warn) << c.address;
    if (!c.ok) {
      // Even a rejected address comes back with a default argument, so callers do not get an empty
      // list.
      EXPECT_EQ(args_text(r.args), "int:1") << c.address;
    }
  }
  const OscRecognition fx = classify_osc_address("/composition/layers/1/video/effects/blurr/bypassed", idx);
  // For a misspelt effect name, the names that the layer really has are returned as suggestions,
  // in the lower-case form used in addresses.
  EXPECT_EQ(fx.have, (std::vector<std::string>{"blur", "glow"}));
  const OscRecognition empty = classify_osc_address("/Composition/Layers/1/Clips/2/Connect", idx);
  EXPECT_TRUE(empty.param.empty);
  EXPECT_EQ(empty.param.address, "/composition/layers/1/clips/2/connect");
}

// A press jumps to the far end of the range and the release restores the present value. Opacity at
// 0.7 goes to 0.0 and back to 0.7, while an amount of 0.3 goes to 1.0 and back. Values are sent on
// a 0 to 1 scale, so a speed of 1 returns as 0.25. Bypassed sends 0 while held and 1 on release.
// Where no value is known there is nothing to restore, and upArgs is empty.
TEST(Recognition, Presses) {
  const ParamMap* idx = &two_layers().params;
  struct Case {
    const char* address;
    const char* kind;
    const char* args;
    const char* up;
  } cases[] = {
      {"/composition/layers/1/video/opacity", "float", "float:0.0", "float:0.7"},
      {"/composition/layers/1/video/effects/blur/effect/amount", "float", "float:1.0", "float:0.3"},
      {"/composition/speed", "float", "float:1.0", "float:0.25"},
      {"/composition/layers/2/video/mode", "trigger", "int:0", "int:3"},
      {"/composition/layers/1/video/effects/blur/bypassed", "piano", "int:0", "int:1"},
      {"/composition/layers/1/clear", "trigger", "int:1", "int:0"},
      {"/composition/layers/1/clips/1/transport/controls/playdirection", "trigger", "int:0", ""},  // no value
      {"/composition/name", "trigger", "string:\"\"", ""},
  };
  for (const Case& c : cases) {
    const OscRecognition r = classify_osc_address(c.address, idx);
    EXPECT_EQ(r.kind, c.kind) << c.address;
    EXPECT_EQ(args_text(r.args), c.args) << c.address;
    EXPECT_EQ(args_text(r.upArgs), c.up) << c.address;
  }
  // The cast selects the overload: a bare nullptr would fit both the map pointer and the model
  // pointer and would not compile.
  EXPECT_EQ(classify_osc_address("/composition/layers/2/clips/5/connect", static_cast<const ParamMap*>(nullptr)).name, "L2 · Clip 5 · connect");
  // The structural segments "video" and "effects" are dropped from the label, and "layers/1"
  // shrinks to "L1".
  EXPECT_EQ(friendly_osc_label("/composition/layers/1/video/effects/blur/opacity"), "L1 · blur · opacity");
  // With no number after "layers" or "clips" there is nothing to shorten, so those segments stay
  // as they are.
  EXPECT_EQ(friendly_osc_label("/composition/layers/clips/x"), "layers · clips · x");
}

TEST(Recognition, NormalizedValueAndChoices) {
  // The default address does not end in "speed", because that name selects a different scale.
  auto range = [](double v, double lo, double hi, std::string address = "/x/opacity") {
    ParamInfo p;
    p.address = std::move(address);
    p.value = v;
    p.min = lo;
    p.max = hi;
    return p;
  };
  // Most ranges are linear, so 5 in 0 to 10 is 0.5, but a speed of 1 in the same range gives 0.25,
  // and letter case in the address does not matter. A range of zero width gives 0 and avoids a
  // division by zero. Values above the maximum are held at 1, and results are rounded to four
  // decimals, so 0.123456 becomes 0.1235.
  struct Case {
    ParamInfo p;
    double want;
  } cases[] = {
      {range(0.7, 0, 1), 0.7},          {range(0.3, 0, 1), 0.3},    {range(5, 0, 10), 0.5},
      {range(1, 0, 10, "/a/Speed"), 0.25}, {range(10, 0, 10, "/a/speed"), 1.0}, {range(0, 0, 10, "/a/speed"), 0.0},
      {range(2, 1, 1), 0.0},            {range(2, 0, 1), 1.0},      {range(0.123456, 0, 1), 0.1235},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(normalized_value(c.p), c.want) << c.p.address << " " << *c.p.value;
  ParamInfo none;
  EXPECT_EQ(normalized_value(none), 0.0);

  // A choice of 4 at index 3 goes to 0 and back to 3; of one option it toggles.
  ParamMap::Builder filled;
  ParamInfo choice;
  choice.ptype = ParamKind::Choice;
  choice.exact = true;
  choice.options = {"a", "b", "c", "d"};
  choice.value = 3;
  filled.insert("/composition/c4", choice, false);
  choice.options = {"a"};
  choice.value = 0;
  filled.insert("/composition/c1", choice, false);
  const ParamMap index = std::move(filled).finish();
  EXPECT_EQ(args_text(classify_osc_address("/composition/c4", &index).args), "int:0");
  EXPECT_EQ(args_text(classify_osc_address("/composition/c4", &index).upArgs), "int:3");
  // The only option is already selected, so going to position 0 would change nothing. The press
  // sends 1 instead and the release returns to 0.
  EXPECT_EQ(args_text(classify_osc_address("/composition/c1", &index).args), "int:1");
  EXPECT_EQ(args_text(classify_osc_address("/composition/c1", &index).upArgs), "int:0");
}

}  // namespace
}  // namespace tavrik
