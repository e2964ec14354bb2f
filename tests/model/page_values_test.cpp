/*
 * Turns sample model records into JSON values and compares their printed text, character by
 * character, with the text expected. The first test builds its records once, converts them while
 * filling a table of values and texts, and prints the rows in one loop, so a change in key order,
 * number format or null handling shows up as a text difference. A second test pins the names of
 * the job states.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "model/page_values.h"

namespace tavrik {
namespace {

TEST(PageValues, TextsInKeyOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  CompositionModel comp;
  comp.name = "Show";
  comp.layers.push_back({1, std::nullopt, "L1", {{1, 42, "Clip", false, true, true, false}},
                         {{"Blur", "/composition/layers/1/video/effects/blur", 7, std::nullopt, true}}, false});
  comp.columns.push_back({1, 9, "C1", false});
  comp.groups.push_back({1, "G", {1, 2}, 3, {}});
  // JSON has no infinity, so the open upper end is printed as null while the lower end stays a
  // number: [20.0,null]. The press point below with an infinite time follows the same rule.
  comp.tempoRange = std::array<double, 2>{20.0, inf};
  comp.nParams = 1234;

  // The parameter's id, watch, max and value stay unset here. The expected text shows max and
  // value as null but has no id or watch key; the copy with_ids sets those two to show that they
  // appear once they hold a number.
  OscRecognition rec;
  rec.ok = true;
  rec.param.address = "/composition/tempocontroller/tempo";
  rec.param.ptype = ParamKind::Range;
  rec.param.min = 20.0;
  rec.param.options = {"a"};
  rec.kind = "float";
  rec.args = {{"float", json::Value(0.5)}};
  rec.have = {"x"};
  OscRecognition with_ids = rec;
  with_ids.param.id = 17;
  with_ids.param.watch = -3;

  ResolumePrefs prefs{"Arena", "7.20", PrefsOscIn{true, 7000}, std::nullopt, PrefsWeb{false, 8080}};

  struct Case {
    json::Value value;
    std::string_view text;
  };
  // Floats are widened to double before printing, so 0.8f gives 0.800000011920929 while 0.5f,
  // which is exact in binary, gives 0.5. An empty inner list of press points stays as [], which
  // keeps the lists after it at their positions.
  const Case cases[] = {
      {job_status_to_value({JobState::Ready, 1.0f, ""}), R"({"error":"","progress":1.0,"state":"ready"})"},
      {job_status_to_value({JobState::None, 0.0f, "no model"}),
       R"({"error":"no model","progress":0.0,"state":"none"})"},
      {press_points_to_value({{{1.5, 0.8f, false, 3}, {inf, 1.0f, true, 0}}, {}, {{2.0, 0.5f, false, 999}}}),
       R"([[{"manual":false,"s":0.800000011920929,"t":1.5,"ti":3},{"manual":true,"s":1.0,"t":null,"ti":0}],[],)"
       R"([{"manual":false,"s":0.5,"t":2.0,"ti":999}]])"},
      {press_points_to_value({}), "[]"},
      {composition_model_to_value(std::nullopt), "null"},
      {composition_model_to_value(comp),
       R"({"columns":[{"connected":false,"id":9,"index":1,"name":"C1"}],"effects":[],)"
       R"("groups":[{"columns":3,"effects":[],"index":1,"layers":[1,2],"name":"G"}],)"
       R"("layers":[{"bypassed":false,"clips":[{"connected":true,"empty":false,"id":42,"index":1,"name":"Clip",)"
       R"("piano":true,"toggle":false}],"effects":[{"bypassId":null,"bypassed":true,"id":7,"name":"Blur",)"
       R"("osc":"/composition/layers/1/video/effects/blur"}],"id":null,"index":1,"name":"L1"}],)"
       R"("nParams":1234,"name":"Show","tempo":null,"tempoRange":[20.0,null]})"},
      {param_info_to_value(rec),
       R"({"args":[{"type":"float","value":0.5}],"have":["x"],"kind":"float","name":"","ok":true,)"
       R"("param":{"address":"/composition/tempocontroller/tempo","empty":false,"exact":false,"guess":false,)"
       R"("label":"","max":null,"min":20.0,"options":["a"],"piano":false,"ptype":"range","toggle":false,)"
       R"("unit":"","value":null},"upArgs":[],"warn":""})"},
      {*param_info_to_value(with_ids).get("param")->get("id"), "17"},
      {*param_info_to_value(with_ids).get("param")->get("watch"), "-3"},
      {resolume_prefs_json(prefs),
       R"({"app":"Arena","oscIn":{"on":true,"port":7000},"oscOut":null,"version":"7.20","web":{"on":false,"port":8080}})"},
      {strings_to_value({"b", "a"}), R"(["b","a"])"},
      {text_to_value("00ff12ab34cd56ef"), R"("00ff12ab34cd56ef")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_text(c.value), c.text);

  // This conversion adds an effects member to an object the caller owns. The 24 characters
  // compared run up to the colon after bypassId, so they cover the member's name and the first key
  // of its first element.
  json::Object obj;
  composition_effect_to_value(obj, comp.layers[0].effects);
  EXPECT_EQ(json::to_text(json::Value(obj)).substr(0, 24), R"({"effects":[{"bypassId":)");
  EXPECT_FALSE(param_info_to_value(rec).get("param")->as_object().contains("id"));
  EXPECT_FALSE(param_info_to_value(rec).get("param")->as_object().contains("watch"));
}

// The page compares these texts; an enumerator added or moved must not shift them.
TEST(PageValues, JobStateTexts) {
  const std::pair<JobState, std::string_view> cases[] = {
      {JobState::None, "none"},           {JobState::Queued, "queued"}, {JobState::Working, "working"},
      {JobState::Analyzing, "analyzing"}, {JobState::Ready, "ready"},   {JobState::Error, "error"}};
  for (const auto& [state, text] : cases) EXPECT_EQ(job_state_name(state), text);
}

}  // namespace
}  // namespace tavrik
