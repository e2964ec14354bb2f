/*
 * Checks how a show state is turned from a JSON value into a TcState. A state that fits is read
 * whole, and otherwise its members are salvaged one at a time, so one bad cue does not lose the
 * rest. The record readers below that are strict and report the first mismatch, except for ports,
 * where unusable input becomes 0. Null object members are removed, while null array elements keep
 * their place. The default frame rate shows which way was taken: 0 when a whole reading finds
 * none, 30 after a salvage.
 */
#include <gtest/gtest.h>

#include "model/tc_state.h"

namespace tavrik {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error() << " in " << text;
  return v ? *v : json::Value();
}

TcState state_of(std::string_view text) {
  json::Value v = parsed(text);
  return read_tc_state(v);
}

// Mixes the awkward inputs that a whole reading must still accept: an unknown member "extra", a
// port given as a string, a port with a fraction, an integer frame rate and null members.
constexpr std::string_view kState = R"({"app":"Tollix","fps":25,"project":"Show","activeFolderId":"f1",)"
                                    R"("playingFolderId":null,"rec":{"armed":true,"midi":true},"ltc":{"reading":true},)"
                                    R"("folders":[{"id":"f1","name":"Main"}],)"
                                    R"("music":[{"id":"m1","folderId":"f1","name":"Song","audio":"a.wav","mime":"audio/wav",)"
                                    R"("startFrame":10,"durationFrames":2500.5,"audioOffset":0,"audioDuration":100}],)"
                                    R"("cues":[{"id":"c1","enabled":true,"down":{"address":"/a","args":[1,"x",null,)"
                                    R"({"type":"float","value":null}],"targets":[{"host":"h","port":"9000"}]},"up":null}],)"
                                    R"("outs":[{"id":"o1","name":"Res","host":"127.0.0.1","port":7000.9}],"extra":{"k":1}})";

TEST(TcState, WholeReading) {
  TcState s = state_of(kState);
  EXPECT_EQ(s.app, "Tollix");
  EXPECT_EQ(s.fps, 25.0);
  EXPECT_EQ(s.activeFolderId, "f1");
  EXPECT_EQ(s.playingFolderId, std::nullopt);
  // The sample leaves out the third member of rec, which takes its default, false.
  EXPECT_EQ(s.rec, (TcRec{true, true, false}));
  EXPECT_TRUE(s.ltc.reading);
  EXPECT_EQ(s.folders, (std::vector<TcFolder>{{"f1", "Main"}}));
  ASSERT_EQ(s.music.size(), 1u);
  EXPECT_EQ(s.music[0].audio, "a.wav");
  EXPECT_EQ(s.music[0].musicId, std::nullopt);
  EXPECT_EQ(s.music[0].durationFrames, 2500.5);
  ASSERT_EQ(s.cues.size(), 1u);
  ASSERT_TRUE(s.cues[0].down.has_value());
  EXPECT_FALSE(s.cues[0].up.has_value());
  // Null array elements stay; null members (the argument's value) go.
  EXPECT_EQ(s.cues[0].down->args,
            (std::vector<json::Value>{json::Value(1), json::Value("x"), json::Value(), parsed(R"({"type":"float"})")}));
  EXPECT_EQ(s.cues[0].down->targets, (std::vector<TcOut>{{"", "", "h", 9000}}));
  EXPECT_EQ(s.outs, (std::vector<TcOut>{{"o1", "Res", "127.0.0.1", 7000}}));
  EXPECT_EQ(clone_tc_state(s), s);

  // An empty object is read whole, so the frame rate is 0.0 and not the 30.0 of a salvaged state.
  TcState empty = state_of("{}");
  EXPECT_EQ(empty, TcState{});
  EXPECT_EQ(empty.fps, 0.0);
  EXPECT_EQ(state_of(R"({"fps":25})").fps, 25.0);
  // Array form by position: app, fps, project, activeFolderId, playingFolderId. The missing rest
  // takes defaults.
  EXPECT_EQ(state_of(R"(["T",24.0,"P",null,"f2"])").playingFolderId, "f2");
}

// Whole reading against salvage: each state is read whole when it can be,
// else member by member, leaving out the elements that do not read.
TEST(TcState, SalvageReading) {
  struct Case {
    std::string_view state;
    double fps;
    std::vector<std::string> cue_ids;
    std::string project;
    std::size_t outs = 0;
  };
  // In the first case "25" is a string, so the whole reading fails and fps becomes 30 while
  // project and the cue survive. A bad element is dropped alone: of the cues a, b and c just b
  // goes. A member of the wrong type, such as cues given as an object, ends up empty. The array
  // case has 12 elements for 11 fields; without member names nothing can be salvaged, so even its
  // 24.0 is lost.
  const Case cases[] = {
      {R"({"fps":"25","project":"P","cues":[{"id":"a"}]})", 30.0, {"a"}, "P"},
      {R"({"fps":24,"cues":[{"id":"a"},{"id":"b","enabled":"yes"},{"id":"c"}]})", 24.0, {"a", "c"}, ""},
      {R"({"fps":24,"cues":[{"id":"a"},null,{"id":"c"}],"outs":[{"host":"h"}]})", 24.0, {"a", "c"}, "", 1},
      {R"({"cues":[{"id":"a","down":"x"},{"id":"b","down":{}}],"project":5})", 30.0, {"b"}, ""},
      {R"({"cues":{"id":"a"},"outs":[{"id":1},{"id":"o"}],"project":"P"})", 30.0, {}, "P", 1},
      {R"({"rec":{"armed":"yes"},"cues":[{"id":"a"}],"fps":50})", 50.0, {"a"}, ""},
      {R"({"music":[{"startFrame":"25"}],"cues":[{"id":"a"}]})", 30.0, {"a"}, ""},
      {R"(["T",24.0,"P",null,null,{},{},[],[],[{"id":"a"}],[],1])", 30.0, {}, ""},
      {R"("state")", 30.0, {}, ""},
      {"5", 30.0, {}, ""},
      {"true", 30.0, {}, ""},
  };
  for (const auto& c : cases) {
    TcState s = state_of(c.state);
    EXPECT_EQ(s.fps, c.fps) << c.state;
    std::vector<std::string> ids;
    for (const auto& q : s.cues) ids.push_back(q.id);
    EXPECT_EQ(ids, c.cue_ids) << c.state;
    EXPECT_EQ(s.project, c.project) << c.state;
    EXPECT_EQ(s.outs.size(), c.outs) << c.state;
  }
  // A nested record is kept or dropped as a unit: the bad "armed" resets the whole of rec, while
  // its neighbour ltc is kept.
  TcState s = state_of(R"({"rec":{"armed":"yes"},"ltc":{"reading":true},"activeFolderId":7,"playingFolderId":"p"})");
  EXPECT_EQ(s.rec, TcRec{});
  EXPECT_TRUE(s.ltc.reading);
  EXPECT_EQ(s.activeFolderId, std::nullopt);
  EXPECT_EQ(s.playingFolderId, "p");
}

TEST(TcState, RecordReaderErrors) {
  struct Case {
    std::string_view value, error;
  };
  // These are the errors that make the salvage drop an element. The array case has one element
  // more than the ten fields of a cue.
  const Case cases[] = {
      {R"({"enabled":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"down":"x"})", R"(invalid type: string "x", expected struct TcMsg)"},
      {R"({"down":{"args":{}}})", "invalid type: map, expected a sequence"},
      {R"({"down":{"targets":[5]}})", "invalid type: integer `5`, expected struct TcOut"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"folderId":5})", "invalid type: integer `5`, expected a string"},
      {R"(["","","","","",null,null,false,null,null,1])", "invalid length 11, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct TcCue"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tc_cue_value(parsed(c.value)).error(), c.error) << c.value;
  EXPECT_EQ(read_tc_music_value(parsed(R"({"startFrame":"25"})")).error(), R"(invalid type: string "25", expected f64)");
  EXPECT_EQ(read_tc_folders_value(parsed("{}")).error(), "invalid type: map, expected a sequence");
  // The result wraps an optional: null is a successful reading with no message, whereas {} on the
  // next line is a message with default members.
  EXPECT_FALSE(read_tc_msg_value(json::Value())->has_value());
  EXPECT_EQ((*read_tc_msg_value(parsed("{}")))->address, "");
  EXPECT_TRUE(read_tc_cue_value(parsed(R"({"down":null})"))->down == std::nullopt);
}

TEST(TcState, LenientPort) {
  struct Case {
    std::string_view value;
    std::uint16_t port;
  };
  // The range is checked before the fraction is cut: 65535.5 gives 0, although cutting first would
  // give 65535. Strings may have white space around them, one plus sign and an exponent, so
  // "\t9e3\n" is 9000. Hex, infinities and trailing letters give 0.
  const Case cases[] = {
      {"9000", 9000},       {"9000.0", 9000},      {R"("9000")", 9000},  {R"(" 9000 ")", 9000},
      {"9000.9", 9000},     {"1", 1},              {"65535", 65535},     {R"("\t9e3\n")", 9000},
      {R"("+9000")", 9000}, {R"("-9000")", 0},     {R"("+-1")", 0},      {"0", 0},
      {"-1", 0},            {"0.5", 0},            {"65535.5", 0},       {"70000", 0},
      {R"("abc")", 0},      {R"("")", 0},          {R"("9000x")", 0},    {R"("0x10")", 0},
      {R"("inf")", 0},      {R"("Infinity")", 0},  {R"("NaN")", 0},      {R"("1e999")", 0},
      {"true", 0},          {"null", 0},           {"[9000]", 0},        {R"({"p":9000})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tc_port_from_value(parsed(c.value)), c.port) << c.value;
    auto out = read_tc_out_value(parsed(std::string(R"({"port":)") + std::string(c.value) + "}"));
    // Inside a record an unusable port must not turn into an error, or a whole cue or output would
    // be dropped for it.
    ASSERT_TRUE(out.ok()) << c.value;
    EXPECT_EQ(out->port, c.port) << c.value;
  }
  EXPECT_EQ(read_tc_out_value(parsed("{}"))->port, 0);
}

TEST(TcState, NullStrippingAtEveryDepth) {
  json::Value v = parsed(R"({"a":null,"b":[null,{"c":null,"d":[{"e":null,"f":1}]}],"g":{"h":{"i":null}}})");
  // Works in place. An object that loses its last member stays as {}, as h does here, and the null
  // in the array stays so that later elements keep their positions.
  strip_null_members(v);
  EXPECT_EQ(json::to_text(v), R"({"b":[null,{"d":[{"f":1}]}],"g":{"h":{}}})");

  // The deepest value that the parser gives is stripped throughout.
  std::string deep;
  // kMaxDepth - 1 wrappers around the innermost object make exactly kMaxDepth levels, the deepest
  // that still parses. An off-by-one in the stripping would leave "n" in place.
  for (int i = 0; i < json::kMaxDepth - 1; ++i) deep += R"({"k":)";
  deep += R"({"n":null})";
  for (int i = 0; i < json::kMaxDepth - 1; ++i) deep += "}";
  json::Value dv = parsed(deep);
  strip_null_members(dv);
  const json::Value* p = &dv;
  for (int i = 0; i < json::kMaxDepth - 1; ++i) p = p->get("k");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->as_object().empty());

  // A value built deeper in memory is walked no further than that limit.
  json::Value built = json::Value(json::Object{{"n", json::Value()}});
  // Puts the object inside three times as many arrays as the parser would allow. The two calls
  // below must return instead of following the nesting to its end.
  for (int i = 0; i < 3 * json::kMaxDepth; ++i) built = json::Value(json::Array{std::move(built)});
  strip_null_members(built);
  TcState s = read_tc_state(built);
  // The outer array's first element is another array where a string belongs, so the state is not
  // read whole and the salvage default of 30 shows.
  EXPECT_EQ(s.fps, 30.0);
}

}  // namespace
}  // namespace tavrik
