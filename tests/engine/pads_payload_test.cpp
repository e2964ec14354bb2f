/*
 * Checks the payload that build_pad_presses makes from the pads in the engine's library. Each test
 * writes songs, settings or MIDI status straight into the engine's guarded state, builds the
 * payload, and compares its compact JSON text with a literal. In those literals the object keys
 * stand in alphabetical order, so a new field has to be put in its sorted place. The fixture
 * helpers cover two cases: entries() reads the library as it stands, while only_entry() empties it
 * first.
 */
#include "engine/pads_payload.h"

#include <gtest/gtest.h>

#include "json/write.h"
#include "library_support.h"

namespace tavrik::test {
namespace {

class PadsPayload : public WithFakeServices {
 protected:
  void add_song(const std::string& id, std::vector<Pad> pads) {
    SongEntry e;
    e.doc.hash = id;
    e.doc.pads = std::move(pads);
    engine->library.with([&](std::map<std::string, SongEntry>& lib) { lib[id] = std::move(e); });
  }
  // The compact text of each pad entry.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    // The payload needs a name of its own so that it outlives the loop; a temporary in the range
    // expression could be gone before the first pass.
    const json::Value payload = build_pad_presses(*engine);
    for (const json::Value& p : member(payload, "pads").as_array()) out.push_back(json::to_text(p));
    return out;
  }
  // Clears the library first, so one test can call it repeatedly with the same song id and key. A
  // wrong count is reported with the pad's JSON, and the empty-string fallback avoids indexing an
  // empty vector, since EXPECT_EQ does not stop the test.
  std::string only_entry(std::string_view pad_json) {
    engine->library.with([](std::map<std::string, SongEntry>& lib) { lib.clear(); });
    add_song("0000000000000001", {pad_of(pad_json)});
    auto e = entries();
    EXPECT_EQ(e.size(), 1u) << pad_json;
    return e.empty() ? "" : e[0];
  }

  TempDir dir;
  std::shared_ptr<EngineState> engine = make_engine(dir.path());
};

TEST_F(PadsPayload, TopLevelSyncAndMidiPort) {
  EXPECT_EQ(json::to_text(build_pad_presses(*engine)), R"({"app":"Tavrik","midiPort":"","pads":[],"sync":[]})");
  // The sync addresses appear only once tempo sync is on; above, the list was empty.
  engine->settings.with([](Settings& s) { s.bpmSync.on = true; });
  engine->midi_status.set(parse_json(R"({"on":true,"name":"Out 1","error":"","ports":[]})"));
  EXPECT_EQ(json::to_text(build_pad_presses(*engine)),
            R"({"app":"Tavrik","midiPort":"Out 1","pads":[],)"
            R"("sync":["/composition/tempocontroller/tempo","/composition/tempocontroller/resync"]})");
  // The port name is still set here, but the status is off, so the payload must give an empty
  // name.
  engine->midi_status.set(parse_json(R"({"on":false,"name":"Out 1"})"));
  EXPECT_EQ(member(build_pad_presses(*engine), "midiPort"), json::Value(""));
}

TEST_F(PadsPayload, OneEntryPerKeyFirstTargetWins) {
  // Pad A is disabled and still yields entries. Its target with an empty key yields none, while
  // the target inside its swap gets an entry of its own.
  add_song("0000000000000001",
           {pad_of(R"({"name":"A","enabled":false,"targets":[{"kind":"midi","key":"n:1:1","name":"x"},{"kind":"midi","key":""}],
                      "swaps":[{"targets":[{"kind":"midi","key":"n:1:2"}]}]})")});
  // n:1:1 is already taken by song 1, so pad B adds only n:1:3. A target's name follows the pad's
  // name after a dot, as in "A · x"; without one the pad's name stands alone.
  add_song("0000000000000002", {pad_of(R"({"name":"B","targets":[{"kind":"midi","key":"n:1:1"},{"kind":"midi","key":"n:1:3"}]})")});
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           R"({"color":"#ff7a1a","key":"n:1:1","mode":"trigger","name":"A · x"})",
                           R"({"color":"#ff7a1a","key":"n:1:2","mode":"trigger","name":"A"})",
                           R"({"color":"#ff7a1a","key":"n:1:3","mode":"trigger","name":"B"})"}));
}

TEST_F(PadsPayload, ResolumeTargetsWithoutLearnedMessages) {
  // The target object is left open on purpose, so that the second case can append a port before
  // closing it.
  const std::string connect =
      R"("targets":[{"kind":"res","key":"n:1:1","address":"/composition/layers/1/clips/2/connect","ptype":"event")";
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"trigger",)" + connect + "}]}"),
            R"({"address":"/composition/layers/1/clips/2/connect","args":[{"type":"int","value":1}],"color":"#ff7a1a",)"
            R"("key":"n:1:1","mode":"hold","name":"P","upArgs":[{"type":"int","value":0}]})");
  // A target with its own port also gets a host in its entry; without a port, neither field is
  // written.
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"trigger",)" + connect + R"(,"port":7001}]})"),
            R"({"address":"/composition/layers/1/clips/2/connect","args":[{"type":"int","value":1}],"color":"#ff7a1a",)"
            R"("host":"127.0.0.1","key":"n:1:1","mode":"hold","name":"P","port":7001,"upArgs":[{"type":"int","value":0}]})");

  const std::string range =
      R"("targets":[{"kind":"res","key":"n:1:1","address":"/composition/layers/1/video/opacity","ptype":"range"}])";
  // A flash pad on a range parameter comes out as a plain trigger with no upArgs, unlike the event
  // target above, which turns a trigger pad into a hold.
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"flash",)" + range + "}"),
            R"({"address":"/composition/layers/1/video/opacity","args":[{"type":"int","value":1}],"color":"#ff7a1a",)"
            R"("key":"n:1:1","mode":"trigger","name":"P"})");
  // Both float ends are clamped to 0..1: 2 becomes 1.0 at t 0, and -1 becomes 0.0 at t 1.
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"float","floatFrom":2,"floatTo":-1,)" + range + "}"),
            R"({"address":"/composition/layers/1/video/opacity","args":[{"type":"int","value":1}],"color":"#ff7a1a",)"
            R"("key":"n:1:1","kf":[{"t":0.0,"v":1.0},{"t":1.0,"v":0.0}],"mode":"float","name":"P"})");
  // With no address there is nothing to send, so address and args are absent, but the key still
  // gets its entry.
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"flash","targets":[{"kind":"osc","key":"n:1:1"}]})"),
            R"({"color":"#ff7a1a","key":"n:1:1","mode":"hold","name":"P"})");
}

TEST_F(PadsPayload, TollixCues) {
  // A missing cue id is written as null rather than left out.
  EXPECT_EQ(only_entry(R"({"name":"P","targets":[{"kind":"tc","key":"n:1:1"}]})"),
            R"({"color":"#ff7a1a","cueId":null,"key":"n:1:1","mode":"trigger","name":"P"})");
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"float","floatFrom":0.25,"targets":[{"kind":"tc","key":"n:1:1","cueId":"c"}]})"),
            R"({"color":"#ff7a1a","cueId":"c","key":"n:1:1","kf":[{"t":0.0,"v":0.25},{"t":1.0,"v":0.0}],)"
            R"("mode":"float","name":"P"})");
}

TEST_F(PadsPayload, LearnedMessages) {
  std::string msgs;
  for (int i = 0; i < 20; ++i) {
    if (!msgs.empty()) msgs += ",";
    // Messages 1 and 3 have no leading slash and must be skipped. That leaves 18 of 20, and the
    // limit of 16 then keeps 0, 2 and 4 to 17, so the last one taken is /m/17.
    const std::string address = i == 1 || i == 3 ? "relative/" + std::to_string(i) : "/m/" + std::to_string(i);
    msgs += R"({"address":")" + address + R"(","kind":"set"})";
  }
  // Declared outside the call because entry and taken below are used as views into it.
  json::Value payload;
  engine->library.with([](std::map<std::string, SongEntry>& lib) { lib.clear(); });
  add_song("0000000000000001", {pad_of(R"({"name":"P","mode":"flash","targets":[{"kind":"res","key":"n:1:1","msgs":[)" +
                                       msgs + "]}]}")});
  payload = build_pad_presses(*engine);
  const json::Value& entry = member(payload, "pads").as_array().at(0);
  const json::Array& taken = member(entry, "msgs").as_array();
  ASSERT_EQ(taken.size(), 16u);
  EXPECT_EQ(member(taken.front(), "address"), json::Value("/m/0"));
  EXPECT_EQ(member(taken[1], "address"), json::Value("/m/2"));
  EXPECT_EQ(member(taken.back(), "address"), json::Value("/m/17"));
  EXPECT_EQ(member(entry, "address"), json::Value("/m/0"));
  EXPECT_EQ(member(entry, "mode"), json::Value("hold"));  // the pad's mode with several messages

  // With a single message, its args, mode and upArgs are repeated at the top level of the entry.
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"flash","targets":[{"kind":"res","key":"n:1:1","msgs":[
                {"address":"/composition/layers/1/clips/1/connect","kind":"clip"}]}]})"),
            R"({"address":"/composition/layers/1/clips/1/connect","args":[{"type":"int","value":1}],"color":"#ff7a1a",)"
            R"("key":"n:1:1","mode":"hold","msgs":[{"address":"/composition/layers/1/clips/1/connect",)"
            R"("args":[{"type":"int","value":1}],"kind":"clip","mode":"hold","upArgs":[{"type":"int","value":0}]}],)"
            R"("name":"P","upArgs":[{"type":"int","value":0}]})");
  // A step message under a trigger pad loses its release, even though upArgs were learned for it.
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"trigger","targets":[{"kind":"res","key":"n:1:1","msgs":[
                {"address":"/composition/layers/1/clips/1/connect","kind":"step","upArgs":[{"type":"int","value":3}]}]}]})"),
            R"({"address":"/composition/layers/1/clips/1/connect","args":[{"type":"int","value":1}],"color":"#ff7a1a",)"
            R"("key":"n:1:1","mode":"trigger","msgs":[{"address":"/composition/layers/1/clips/1/connect",)"
            R"("args":[{"type":"int","value":1}],"kind":"step","mode":"trigger"}],"name":"P"})");
  // The first message has an empty kind, so its range kind comes from this lookup table. Only that
  // message floats; the event beside it becomes a hold with its own upArgs.
  FakeServices::lookup = {{"/fx/amount", ParamKind::Range}};
  EXPECT_EQ(only_entry(R"({"name":"P","mode":"float","floatTo":0.5,"targets":[{"kind":"osc","key":"n:1:1","msgs":[
                {"address":"/fx/amount","kind":"","args":[{"type":"float","value":0.5}]},{"address":"/go","kind":"event"}]}]})"),
            R"({"address":"/fx/amount","args":[{"type":"float","value":0.5}],"color":"#ff7a1a","key":"n:1:1",)"
            R"("kf":[{"t":0.0,"v":1.0},{"t":1.0,"v":0.5}],"mode":"float","msgs":[{"address":"/fx/amount",)"
            R"("args":[{"type":"float","value":0.5}],"kind":"","mode":"float"},{"address":"/go",)"
            R"("args":[{"type":"int","value":1}],"kind":"event","mode":"hold","upArgs":[{"type":"int","value":0}]}],)"
            R"("name":"P"})");
}

}  // namespace
}  // namespace tavrik::test
