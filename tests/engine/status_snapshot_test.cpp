/*
 * Checks the JSON status that engine_status_json builds from an engine's shared state. Apart from
 * the fresh-engine case, a test writes into members such as library, tc, clock and link, takes a
 * snapshot and compares parts of it, mostly as exact text. Those texts fix key order and number
 * form, so a renamed, added or retyped field fails here. The firing test also depends on real
 * time: it reads the engine's clock and leaves room for what passes before the snapshot.
 */
#include "engine/status_snapshot.h"

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "json/write.h"
#include "library_support.h"

namespace tavrik::test {
namespace {

// Comparing the complete key list, and not single members, makes a test fail on an extra field as
// well as on a missing one. The order is the object's own iteration order.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

class StatusSnapshot : public WithFakeServices {
 protected:
  // List i gets i + 2 presses, so the counts differ and a mix-up shows. Pads and lists need not
  // match in number: 3 pads with 2 lists must come out as counts 2, 3 and 0.
  void add_song(const std::string& id, const std::string& name, std::size_t pads, std::size_t lists,
                bool analysed) {
    SongEntry e;
    e.doc.hash = id;
    e.doc.name = name;
    e.doc.duration = 90.5;
    for (std::size_t i = 0; i < pads; ++i) {
      Pad p;
      p.id = "p" + std::to_string(i + 1);
      e.doc.pads.push_back(p);
    }
    for (std::size_t i = 0; i < lists; ++i)
      e.presses.push_back(std::make_shared<const std::vector<PressPoint>>(i + 2, PressPoint{}));
    if (analysed) {
      Analysis a;
      a.bpm = 128.0;
      e.analysis = std::make_shared<const Analysis>(a);
      e.doc.path = "/m/" + name + ".mp3";
    }
    e.status = analysed ? JobStatus{JobState::Ready, 1.0f, ""} : JobStatus{JobState::Analyzing, 0.0f, ""};
    engine->library.with([&](std::map<std::string, SongEntry>& lib) { lib[id] = std::move(e); });
  }

  // Must stay declared before engine: members are built in order and destroyed in reverse, so the
  // directory exists for as long as the fixture holds the engine.
  TempDir dir;
  std::shared_ptr<EngineState> engine = make_engine(dir.path());
};

TEST_F(StatusSnapshot, AFreshEngine) {
  json::Value s = engine_status_json(*engine);
  // listenEnded is absent here: it appears only once a value has been set, as the next test shows.
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"clock", "fired", "firing", "link", "midi", "resolume", "schedule",
                                                  "settings", "songs", "tc"}));
  EXPECT_EQ(json::to_text(member(s, "clock")),
            R"({"folder":null,"fps":30.0,"jumps":0,"pos":0.0,"running":false,"src":""})");
  EXPECT_EQ(json::to_text(member(s, "schedule")), R"({"events":0,"folder":null,"preview":false})");
  EXPECT_EQ(json::to_text(member(s, "resolume")), R"({"ok":null})");
  EXPECT_EQ(json::to_text(member(s, "midi")), "{}");
  EXPECT_EQ(json::to_text(member(s, "songs")), "[]");
  EXPECT_EQ(member(s, "firing"), json::Value(false));
  EXPECT_EQ(member(s, "settings"), settings_to_value(default_settings()));
  EXPECT_EQ(json::to_text(member(s, "tc")),
            R"({"cues":[],"folder":null,"folderName":"","folders":[],"fps":0.0,"ltc":false,"outs":[],)"
            R"("project":"","rec":{"armed":false,"midi":false,"osc":false},"songs":[]})");
  const json::Value& link = member(s, "link");
  EXPECT_EQ(keys_of(link), (std::vector<std::string>{"ageMs", "http", "linked", "sv", "svLoaded", "tcVer"}));
  EXPECT_GT(member(link, "ageMs").as_uint(), 999'000'000'000u);  // the clock was never updated
}

TEST_F(StatusSnapshot, ListenEndedWithItsPage) {
  engine->listen_ended.set(json::Value(json::Object{{"at", 1.5}, {"hash", "000000000000000a"}}));
  EXPECT_EQ(json::to_text(member(engine_status_json(*engine), "listenEnded")), R"({"at":1.5,"hash":"000000000000000a"})");
}

TEST_F(StatusSnapshot, SongsPlacementsAndTollix) {
  // The ids run against the name order: by id the names would come as b, B, a, but the snapshot
  // must give B, a, b. Capitals sort first, so the comparison goes by character code and not by
  // letter.
  add_song("000000000000000a", "b", 3, 2, true);
  add_song("000000000000000b", "B", 1, 0, false);
  add_song("000000000000000c", "a", 0, 0, false);
  engine->library.with([](std::map<std::string, SongEntry>& lib) { lib["000000000000000a"].save_error = "No space left on device"; });
  // aud-x points to a hash that the library lacks. The tc song list must still show that hash,
  // while no library song gets a placement from it.
  engine->audio_map.set({{"aud-a", "000000000000000a"}, {"aud-x", "ffffffffffffffff"}});
  // Folder id f1 occurs twice and the later name, Two, must win for folderName. m1 lies in the
  // playing folder, so its placement is here; m2 has no folder and is not. m3 has no audio, so it
  // gets neither a hash nor a placement.
  engine->tc.set(tc_of(R"({"app":"Tollix","fps":25,"project":"Show","playingFolderId":"f1",
      "rec":{"armed":true,"midi":false,"osc":true},"ltc":{"reading":true},
      "folders":[{"id":"f1","name":"One"},{"id":"f0","name":"Zero"},{"id":"f1","name":"Two"}],
      "music":[{"id":"m1","folderId":"f1","name":"Song b","audio":"aud-a","startFrame":250,"durationFrames":1000,"audioOffset":1.5},
               {"id":"m2","name":"Loose","audio":"aud-a","startFrame":0,"durationFrames":10,"audioOffset":0},
               {"id":"m3","folderId":"f1","name":"Silent"},
               {"id":"m4","folderId":"f2","name":"Other","audio":"aud-x"}],
      "cues":[{"id":"c1","name":"Cue","color":"#fff","mode":"hold","address":"/cue","midiKey":"n:2:3"}],
      "outs":[{"id":"o1","name":"Res","host":"10.0.0.2","port":7000}]})"));
  json::Value s = engine_status_json(*engine);

  const json::Array& songs = member(s, "songs").as_array();
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_EQ(member(songs[0], "name"), json::Value("B"));
  EXPECT_EQ(member(songs[1], "name"), json::Value("a"));
  EXPECT_EQ(json::to_text(songs[0]),
            R"({"bpm":null,"duration":90.5,"hash":"000000000000000b","local":false,"name":"B",)"
            R"("pads":[{"id":"p1","n":0}],"placed":[],"saveError":null,"status":{"error":"","progress":0.0,"state":"analyzing"}})");
  EXPECT_EQ(json::to_text(songs[2]),
            R"({"bpm":128.0,"duration":90.5,"hash":"000000000000000a","local":true,"name":"b",)"
            R"("pads":[{"id":"p1","n":2},{"id":"p2","n":3},{"id":"p3","n":0}],)"
            R"("placed":[{"clip":"m1","dur":1000.0,"folder":"f1","here":true,"offset":1.5,"start":250.0},)"
            R"({"clip":"m2","dur":10.0,"folder":null,"here":false,"offset":0.0,"start":0.0}],)"
            R"("saveError":"No space left on device","status":{"error":"","progress":1.0,"state":"ready"}})");
  EXPECT_EQ(json::to_text(member(s, "tc")),
            R"({"cues":[{"address":"/cue","color":"#fff","folderId":null,"id":"c1","midiKey":"n:2:3","mode":"hold","name":"Cue"}],)"
            R"("folder":"f1","folderName":"Two",)"
            R"("folders":[{"id":"f1","name":"One"},{"id":"f0","name":"Zero"},{"id":"f1","name":"Two"}],)"
            R"("fps":25.0,"ltc":true,"outs":[{"host":"10.0.0.2","id":"o1","name":"Res","port":7000}],)"
            R"("project":"Show","rec":{"armed":true,"midi":false,"osc":true},)"
            R"("songs":[{"audio":"aud-a","clip":"m1","folder":"f1","hash":"000000000000000a","name":"Song b"},)"
            R"({"audio":"aud-a","clip":"m2","folder":null,"hash":"000000000000000a","name":"Loose"},)"
            R"({"audio":null,"clip":"m3","folder":"f1","hash":null,"name":"Silent"},)"
            R"({"audio":"aud-x","clip":"m4","folder":"f2","hash":"ffffffffffffffff","name":"Other"}]})");
  // The same state gives the same text.
  EXPECT_EQ(json::to_text(s), json::to_text(engine_status_json(*engine)));
}

TEST_F(StatusSnapshot, FiringNeedsLinkArmAFreshRunningClockAndTheRightMoment) {
  // With ArmWhen::Rec both armed and midi are needed; with ArmWhen::Play neither is. An age of 0.1
  // s counts as fresh and 0.7 s does not, so the limit lies somewhere between.
  struct Case {
    bool linked, arm, running;
    double age;
    ArmWhen when;
    bool armed, midi, firing;
  } cases[] = {
      {true, true, true, 0.1, ArmWhen::Play, false, false, true},
      {true, true, true, 0.1, ArmWhen::Rec, true, true, true},
      {true, true, true, 0.1, ArmWhen::Rec, true, false, false},
      {true, true, true, 0.1, ArmWhen::Rec, false, true, false},
      {true, true, true, 0.7, ArmWhen::Play, false, false, false},
      {false, true, true, 0.1, ArmWhen::Play, false, false, false},
      {true, false, true, 0.1, ArmWhen::Play, false, false, false},
      {true, true, false, 0.1, ArmWhen::Play, false, false, false},
  };
  for (const Case& c : cases) {
    engine->link.with([&](LinkStatus& l) { l.linked = c.linked; });
    engine->settings.with([&](Settings& s) {
      s.arm = c.arm;
      s.when = c.when;
    });
    engine->tc.with([&](TcState& tc) { tc.rec = TcRec{c.armed, c.midi, false}; });
    // One reading of the engine's clock serves both the age and the anchor. The snapshot is taken
    // a little later, so the age it sees is slightly above c.age.
    const double now = engine->engine_time();
    engine->clock.with([&](Clock& k) {
      k.running = c.running;
      k.updated_s = now - c.age;
      k.anchor_time = now;
      // While running, the position goes on from 100 at 25 fps; stopped, it must be the stored 7.
      // The two values lie far apart, so the checks can tell which one was used.
      k.anchor_pos = 100.0;
      k.fps = 25.0;
      k.pos_frames = 7.0;
    });
    json::Value s = engine_status_json(*engine);
    EXPECT_EQ(member(s, "firing"), json::Value(c.firing)) << c.linked << c.arm << c.running << c.age;
    const double pos = member(member(s, "clock"), "pos").to_f64();
    if (c.running) {
      EXPECT_GE(pos, 100.0);
      // Ten frames at 25 fps allow 0.4 s between setting the anchor and taking the snapshot.
      EXPECT_LT(pos, 110.0);
    } else {
      EXPECT_EQ(pos, 7.0);
    }
    EXPECT_EQ(member(member(s, "clock"), "running"), json::Value(c.running));  // as stored
  }
}

TEST_F(StatusSnapshot, ScheduleCountersAndStoredStatus) {
  auto snap = std::make_shared<ScheduleSnapshot>();
  // Only the number of entries is reported, so blank ones will do.
  snap->entries.resize(3);
  snap->folder = "f9";
  engine->publish_schedule(snap);
  engine->fired_count = 42;
  // The stored JSON passes through with its fields intact, but comes out with sorted keys: on,
  // name, error, ports becomes error, name, on, ports.
  engine->midi_status.set(parse_json(R"({"on":true,"name":"Port","error":"","ports":["Port"]})"));
  engine->resolume_status.set(parse_json(R"({"ok":false,"error":"refused","webOff":false})"));
  json::Value s = engine_status_json(*engine);
  EXPECT_EQ(json::to_text(member(s, "schedule")), R"({"events":3,"folder":"f9","preview":false})");
  EXPECT_EQ(member(s, "fired"), json::Value(42u));
  EXPECT_EQ(json::to_text(member(s, "midi")), R"({"error":"","name":"Port","on":true,"ports":["Port"]})");
  EXPECT_EQ(json::to_text(member(s, "resolume")), R"({"error":"refused","ok":false,"webOff":false})");
}

}  // namespace
}  // namespace tavrik::test
