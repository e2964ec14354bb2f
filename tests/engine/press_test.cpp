/*
 * Checks how one pad and one target become a ScheduledPress: the messages sent on press, those
 * sent on release, the hold length, and the ramp of a float pad. Pads, targets and cues are
 * written as JSON and go through the fixture's build(). The tests then compare messages as
 * "host:port address type:value" text, in sending order. Parameter kinds come from the target
 * itself, from the learned message, or from the static tables in FakeServices, which a test fills
 * before it builds.
 */
#include "engine/press.h"

#include "support.h"

namespace tavrik {
namespace {

using test::describe;
using test::FakeServices;
using test::pad_of;
using test::target_of;
using test::tc_of;
using Msgs = std::vector<std::string>;

// dir_ is declared before engine_ because the engine's initializer uses its path; the reverse
// order would read an unconstructed member.
class PressBuilding : public test::WithFakeServices {
 protected:
  ScheduledPress build(std::string_view pad, std::string_view target, std::uint32_t hold,
                       std::string_view tc = "{}") {
    return build_presses_for_pad(*engine_, pad_of(pad), target_of(target), settings_, tc_of(tc), hold);
  }
  TempDir dir_;
  std::shared_ptr<EngineState> engine_ = test::make_engine(dir_.path());
  Settings settings_ = default_settings();
};

// Has no upArgs, so the int 0 on release comes from the builder's own default for an event.
constexpr const char* kEventTarget = R"({"kind":"res","address":"/composition/x","ptype":"event","key":"n:16:40"})";

TEST_F(PressBuilding, TriggerHoldsSixtyMilliseconds) {
  // The 500 ms asked for is ignored: a trigger pad is held for 60 ms.
  ScheduledPress p = build(R"({"name":"Kick","color":"#123456","mode":"trigger"})", kEventTarget, 500);
  EXPECT_EQ(describe(p.press), Msgs{"127.0.0.1:7000 /composition/x int:1"});
  EXPECT_EQ(describe(p.release), Msgs{"127.0.0.1:7000 /composition/x int:0"});
  EXPECT_EQ(p.holdMs, 60u);
  EXPECT_EQ(p.key, "n:16:40");
  EXPECT_EQ(p.pad, "Kick");
  EXPECT_EQ(p.color, "#123456");
  EXPECT_EQ(p.label, "Kick");
  EXPECT_EQ(p.velocity, 127);
  EXPECT_FALSE(p.ramp);
}

TEST_F(PressBuilding, TriggerReleases) {
  // A choice target has a release value, but a trigger pad must not send it, as that would move
  // the choice again. Under a flash pad the same target sends 3 on release.
  const char* choice = R"({"kind":"res","address":"/c","ptype":"choice","upArgs":[{"type":"int","value":3}]})";
  EXPECT_EQ(describe(build(R"({"mode":"trigger"})", choice, 100).release), Msgs{});
  EXPECT_EQ(describe(build(R"({"mode":"flash"})", choice, 100).release), Msgs{"127.0.0.1:7000 /c int:3"});

  // Each learned message is judged by itself. Under a trigger pad, step and set stay without a
  // release although they carry upArgs, while the clip gets one although it carries none.
  const char* learned = R"({"kind":"res","msgs":[
      {"address":"/step","kind":"step","upArgs":[{"type":"int","value":0}]},
      {"address":"/set","kind":"set","upArgs":[{"type":"int","value":0}]},
      {"address":"/clip","kind":"clip"}]})";
  ScheduledPress p = build(R"({"mode":"trigger"})", learned, 100);
  EXPECT_EQ(describe(p.press), (Msgs{"127.0.0.1:7000 /step int:1", "127.0.0.1:7000 /set int:1",
                                     "127.0.0.1:7000 /clip int:1"}));
  EXPECT_EQ(describe(p.release), Msgs{"127.0.0.1:7000 /clip int:0"});

  // For a trigger pad the cue's own mode decides: the hold cue sends its "up" message and the
  // trigger cue does not.
  const char* tc = R"({"cues":[
      {"id":"h","mode":"hold","down":{"address":"/on"},"up":{"address":"/off"}},
      {"id":"t","mode":"trigger","down":{"address":"/on"},"up":{"address":"/off"}}]})";
  EXPECT_EQ(describe(build(R"({"mode":"trigger"})", R"({"kind":"tc","cueId":"h"})", 100, tc).release),
            Msgs{"127.0.0.1:7000 /off"});
  EXPECT_EQ(describe(build(R"({"mode":"trigger"})", R"({"kind":"tc","cueId":"t"})", 100, tc).release), Msgs{});
  // The cue's release goes through the flash road whatever its mode.
  EXPECT_EQ(describe(build(R"({"mode":"flash"})", R"({"kind":"tc","cueId":"t"})", 100, tc).release),
            Msgs{"127.0.0.1:7000 /off"});
}

// For flash and float pads the hold is kept within 20 to 60000 ms, both ends included: 5 becomes
// 20, and 100000 becomes 60000.
TEST_F(PressBuilding, HoldLengthClamped) {
  struct Case {
    std::uint32_t given, held;
  } cases[] = {{0, 20}, {5, 20}, {20, 20}, {250, 250}, {60000, 60000}, {100000, 60000}};
  for (const Case& c : cases) {
    EXPECT_EQ(build(R"({"mode":"flash"})", kEventTarget, c.given).holdMs, c.held) << c.given;
    EXPECT_EQ(build(R"({"mode":"float"})", kEventTarget, c.given).holdMs, c.held) << c.given;
  }
}

TEST_F(PressBuilding, FloatRampOfARangeParameter) {
  // Both ends lie outside 0..1 on purpose: 1.5 becomes 1.0 and -0.2 becomes 0.0. The press sends
  // the start value and the release sends the end value.
  ScheduledPress p = build(R"({"mode":"float","floatFrom":1.5,"floatTo":-0.2})",
                           R"({"kind":"res","address":"/o","ptype":"range"})", 400);
  ASSERT_TRUE(p.ramp);
  EXPECT_EQ(p.ramp->from, 1.0f);
  EXPECT_EQ(p.ramp->to, 0.0f);
  EXPECT_EQ(describe(p.ramp->msgs), Msgs{"127.0.0.1:7000 /o float:0.0"});
  EXPECT_EQ(describe(p.press), Msgs{"127.0.0.1:7000 /o float:1.0"});
  EXPECT_EQ(describe(p.release), Msgs{"127.0.0.1:7000 /o float:0.0"});
  EXPECT_EQ(p.holdMs, 400u);

  // The float argument is the 32-bit value widened.
  p = build(R"({"mode":"float","floatFrom":0.3,"floatTo":0.7})", R"({"kind":"res","address":"/o","ptype":"range"})",
            400);
  // 0.3f widened to a double is not equal to 0.3, so the expected value has to start from the
  // float as well.
  EXPECT_EQ(p.press[0].args[0].value, json::Value(0.3f));
  EXPECT_EQ(p.release[0].args[0].value, json::Value(0.7f));
}

// A bool cannot be ramped, so the float pad must give the same messages as a flash pad, with no
// ramp set.
TEST_F(PressBuilding, FloatWithoutRangeActsAsFlash) {
  const char* t = R"({"kind":"res","address":"/b","ptype":"bool","upArgs":[{"type":"int","value":0}]})";
  ScheduledPress f = build(R"({"mode":"float"})", t, 300);
  ScheduledPress flash = build(R"({"mode":"flash"})", t, 300);
  EXPECT_FALSE(f.ramp);
  EXPECT_EQ(f.press, flash.press);
  EXPECT_EQ(f.release, flash.release);
}

TEST_F(PressBuilding, FloatSplitsLearnedMessages) {
  // The third message names no kind; this table makes it a range, so it joins the ramp.
  FakeServices::lookup = {{"/looked", ParamKind::Range}};
  ScheduledPress p = build(R"({"mode":"float","floatFrom":0.25,"floatTo":0.75})", R"({"kind":"res","msgs":[
      {"address":"/r","kind":"range"},
      {"address":"/e","kind":"event"},
      {"address":"/looked","kind":""}]})",
                           300);
  ASSERT_TRUE(p.ramp);
  // The ramp's messages carry 0.0 although the ramp ends at 0.75, so they are not the release
  // messages and must not be sent as such.
  EXPECT_EQ(describe(p.ramp->msgs), (Msgs{"127.0.0.1:7000 /r float:0.0", "127.0.0.1:7000 /looked float:0.0"}));
  // The ranges come first, then the rest: /e was learned second but is sent last. On release it
  // gets its own int 0 rather than the ramp's end value.
  EXPECT_EQ(describe(p.press), (Msgs{"127.0.0.1:7000 /r float:0.25", "127.0.0.1:7000 /looked float:0.25",
                                     "127.0.0.1:7000 /e int:1"}));
  EXPECT_EQ(describe(p.release), (Msgs{"127.0.0.1:7000 /r float:0.75", "127.0.0.1:7000 /looked float:0.75",
                                       "127.0.0.1:7000 /e int:0"}));
}

TEST_F(PressBuilding, FloatCueClassifiedInTheComposition) {
  FakeServices::classify = {{"/cue/level", ParamKind::Range}};
  // A composition has to be set here, or the check below that one reached the classifier could not
  // hold.
  engine_->composition.set(CompositionModel{});
  const char* tc = R"({"cues":[{"id":"c","down":{"address":"/cue/level","args":[{"type":"float","value":0.9}]},
                                  "up":{"address":"/cue/level"}}]})";
  ScheduledPress p = build(R"({"mode":"float"})", R"({"kind":"tc","cueId":"c"})", 300, tc);
  ASSERT_TRUE(p.ramp);
  EXPECT_NE(FakeServices::last_comp, nullptr);
  // The cue's own argument of 0.9 gives way to the pad's start value, which is 1.0 by default.
  EXPECT_EQ(describe(p.press), Msgs{"127.0.0.1:7000 /cue/level float:1.0"});
  EXPECT_EQ(describe(p.release), Msgs{"127.0.0.1:7000 /cue/level float:0.0"});
}

TEST_F(PressBuilding, LabelsAndMidiTargets) {
  // The target's name is added after an arrow only when it is not empty.
  EXPECT_EQ(build(R"({"name":"Kick"})", R"({"kind":"res","name":"Clip 3"})", 0).label, "Kick \u2192 Clip 3");
  EXPECT_EQ(build(R"({"name":"Kick"})", R"({"kind":"res","name":""})", 0).label, "Kick");
  // A MIDI target has no OSC messages; the key and the velocity are what the press carries.
  ScheduledPress m = build(R"({"mode":"flash"})", R"({"kind":"midi","key":"n:15:3"})", 100);
  EXPECT_TRUE(m.press.empty());
  EXPECT_TRUE(m.release.empty());
  EXPECT_EQ(m.key, "n:15:3");
  EXPECT_EQ(m.velocity, 127);
}

TEST_F(PressBuilding, TargetPressesWithAndWithoutComposition) {
  Target t = target_of(R"({"kind":"res","address":"/p","upArgs":[{"type":"int","value":1}]})");
  // Classed as a choice, the target yields no messages even though it has upArgs. Once the table
  // is cleared, the same target yields one.
  FakeServices::classify = {{"/p", ParamKind::Choice}};
  EXPECT_TRUE(build_target_presses(t, settings_, TcState{}, nullptr).empty());
  EXPECT_EQ(FakeServices::last_comp, nullptr);
  FakeServices::classify.clear();
  EXPECT_EQ(describe(build_target_presses_locked(*engine_, t, settings_, TcState{})), Msgs{"127.0.0.1:7000 /p int:1"});
}

}  // namespace
}  // namespace tavrik
