/*
 * Checks how the library, the preview state and the Tollix state are turned into the published
 * schedule snapshot. Tests put songs in with ready-made press points, choose preview or a
 * placement on the show timeline, rebuild, and read the entries back. An entry's frame comes from
 * its song time: in preview a frame is a millisecond, otherwise it is the placement's start plus
 * the time since its audio offset, multiplied by the frame rate. The last test instead goes
 * through the library functions and watches the generation counter.
 */
#include "engine/schedule.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "analysis/analysis.h"
#include "engine/settings_store.h"
#include "host/file_write.h"
#include "library_support.h"

namespace tavrik::test {
namespace {

// The key is what most tests read back to see which target was picked. The host and port are the
// same for all targets, so they share one address to resolve.
Target osc_target(const std::string& id, const std::string& key, const std::string& address = "/a") {
  Target t;
  t.id = id;
  t.kind = "osc";
  t.address = address;
  t.host = "10.0.0.1";
  t.port = 9000;
  t.key = key;
  return t;
}

// The pad is called "Pad" and its targets have no name, so each entry's label is just "Pad".
Pad pad_with(std::vector<Target> targets, SpreadMode spread = SpreadMode::Turn) {
  Pad p;
  p.id = "p1";
  p.name = "Pad";
  p.mode = PadMode::Flash;
  p.targets = std::move(targets);
  p.spread = spread;
  return p;
}

// ti is the number that the spread modes other than Turn use to pick a target; the same value goes
// to each point.
std::vector<PressPoint> points(std::initializer_list<double> times, std::uint32_t ti = 0) {
  std::vector<PressPoint> out;
  for (double t : times) out.push_back(PressPoint{t, 1.0f, false, ti});
  return out;
}

class Schedule : public WithFakeServices {
 protected:
  // The base SetUp runs first so that this table is the one left installed. The table is a copy of
  // the fakes with the real schedule rebuild, and it is static because the engine code keeps only
  // a pointer to it. The resolver just records its calls in warmed, which is static too and so
  // must be cleared for each test.
  void SetUp() override {
    WithFakeServices::SetUp();
    static EngineServices services = [] {
      EngineServices s = *FakeServices::services();
      s.rebuild_schedule = rebuild_schedule_now;
      s.resolve_target_addr = [](const std::string& host, std::uint16_t port) {
        warmed.push_back(host + ":" + std::to_string(port));
      };
      return s;
    }();
    warmed.clear();
    install_engine_services(&services);
  }

  // presses[i] holds the points of pads[i]. They are stored as given, so no analysis is needed to
  // get presses. An existing song with the same id is replaced as a whole, including its downbeat
  // shift.
  void put_song(const std::string& id, double duration, std::vector<Pad> pads,
                std::vector<std::vector<PressPoint>> presses, std::optional<Analysis> analysis = std::nullopt) {
    SongEntry e;
    e.doc.hash = id;
    e.doc.name = id;
    e.doc.duration = duration;
    e.doc.pads = std::move(pads);
    for (auto& list : presses) e.presses.push_back(std::make_shared<const std::vector<PressPoint>>(std::move(list)));
    if (analysis) e.analysis = std::make_shared<const Analysis>(std::move(*analysis));
    engine->library.with([&](std::map<std::string, SongEntry>& lib) { lib[id] = std::move(e); });
  }

  void preview(const std::string& id) {
    engine->preview.with([&](PreviewState& p) {
      p.hash = id;
      p.playing = true;
      p.fire = true;
    });
  }

  // Tollix mode: one music entry of song `id` in folder "f" (the playing one).
  void place(const std::string& id, double start_frame, double duration_frames, double offset, double fps = 25.0,
             const std::string& clip = "c1") {
    // Appends a placement, so a second call adds to the first, while the frame rate is overwritten
    // for all of them.
    engine->tc.with([&](TcState& tc) {
      tc.fps = fps;
      tc.playingFolderId = "f";
      TcMusic m;
      m.id = clip;
      m.folderId = "f";
      m.audio = "audio-" + id;
      m.startFrame = start_frame;
      m.durationFrames = duration_frames;
      m.audioOffset = offset;
      tc.music.push_back(m);
    });
    // A placement names its audio, not the song; without this mapping the song could not be found.
    engine->audio_map.with([&](std::map<std::string, std::string>& m) { m["audio-" + id] = id; });
  }

  // The rebuild is done when the call returns, so the snapshot read next is the new one.
  std::shared_ptr<const ScheduleSnapshot> rebuild() {
    rebuild_schedule_now(*engine);
    return engine->current_schedule();
  }

  // "frame key label" of each entry.
  static std::vector<std::string> describe_entries(const ScheduleSnapshot& s) {
    std::vector<std::string> out;
    for (const ScheduleEntry& e : s.entries) {
      char frame[64];
      // %g keeps six significant digits, so frames that differ only by rounding noise read as the
      // same text.
      std::snprintf(frame, sizeof frame, "%g", e.frame);
      out.push_back(std::string(frame) + " " + e.scheduled->key + " " + e.scheduled->label);
    }
    return out;
  }
  static std::vector<std::string> keys(const ScheduleSnapshot& s) {
    std::vector<std::string> out;
    for (const ScheduleEntry& e : s.entries) out.push_back(e.scheduled->key);
    return out;
  }

  static inline std::vector<std::string> warmed;
  TempDir dir;
  std::shared_ptr<EngineState> engine = make_engine(dir.path());
};

TEST_F(Schedule, PreviewPlacementCoversTheSongAndFiveSeconds) {
  // Even with a duration of zero the preview window takes in the press at 5.5 s; the one at 6.0 s
  // is already outside. At 1000 frames a second, 5.5 s is frame 5500.
  put_song("s", 0.0, {pad_with({osc_target("t1", "n:1:1")})}, {points({5.5, 6.0})});
  preview("s");
  auto s = rebuild();
  EXPECT_TRUE(s->preview);
  EXPECT_EQ(s->fps, 1000.0);
  EXPECT_EQ(s->folder, std::nullopt);
  EXPECT_EQ(describe_entries(*s), (std::vector<std::string>{"5500 n:1:1 Pad"}));
  EXPECT_EQ(s->entries[0].tSong, 5.5);
  EXPECT_EQ(s->entries[0].song, "s");
  EXPECT_EQ(warmed, (std::vector<std::string>{"10.0.0.1:9000"}));

  // Not firing along the preview, or no hash: Tollix mode.
  for (auto [fire, hash] : {std::pair{false, "s"}, std::pair{true, ""}}) {
    engine->preview.with([&](PreviewState& p) {
      p.fire = fire;
      p.hash = hash;
    });
    s = rebuild();
    EXPECT_FALSE(s->preview);
    EXPECT_EQ(s->fps, 30.0);
    EXPECT_TRUE(s->entries.empty());
  }
  // Previewing a song that is not in the library: an empty preview schedule.
  preview("nope");
  s = rebuild();
  EXPECT_TRUE(s->preview);
  EXPECT_TRUE(s->entries.empty());
}

TEST_F(Schedule, PlacementsOfTheCurrentFolderAtTollixFrameRate) {
  // The first two points lie just before the audio offset of 10 s. The one 2 ns early is dropped,
  // while the one 0.5 ns early is accepted as rounding noise and lands slightly below frame 1000.
  put_song("s", 60.0, {pad_with({osc_target("t1", "n:1:1")})},
           {points({10.0 - 0.000000002, 10.0 - 0.0000000005, 11.0, 14.0})});
  place("s", 1000.0, 100.0, 10.0, 29.97);
  engine->tc.with([](TcState& tc) {
    // Neither copy may add entries: the first belongs to a folder that is not playing, and the
    // second has no audio.
    TcMusic other = tc.music[0];
    other.folderId = "g";
    other.startFrame = 0.0;
    tc.music.push_back(other);
    TcMusic silent = tc.music[0];
    silent.audio.reset();
    tc.music.push_back(silent);
  });
  auto s = rebuild();
  EXPECT_FALSE(s->preview);
  EXPECT_EQ(s->folder, std::optional<std::string>("f"));
  EXPECT_EQ(s->fps, 29.97);  // Tollix's rate as given: the show clock counts in it too
  ASSERT_EQ(s->entries.size(), 2u);
  EXPECT_NEAR(s->entries[0].frame, 1000.0, 1e-6);
  EXPECT_LT(s->entries[0].frame, 1000.0);
  // 11 s is one second past the offset, which is 29.97 frames after the start at 1000.
  EXPECT_NEAR(s->entries[1].frame, 1000.0 + 29.97, 1e-9);
  // 14 s lies at frame 1119.88, past the placement's 100 frames.
}

// At 2.01 s the swap bound to the moment 2.0 beats both windows. At 5.0 s two equal windows match
// and the later one wins. At 20.0 s only the swap without targets covers the time, so the pad's
// own target is used. At 50.0 s the listed moment of the fourth swap matches.
TEST_F(Schedule, SwapsPickTheNarrowestMatchLaterWinningTies) {
  Pad pad = pad_with({osc_target("t1", "n:1:1")});
  Swap window{"w1", 0.0, 10.0, {}, {osc_target("a", "n:2:1")}};
  Swap at{"w2", 0.0, 0.0, {2.0}, {osc_target("b", "n:2:2")}};
  Swap window2{"w3", 0.0, 10.0, {}, {osc_target("c", "n:2:3")}};
  Swap at_far{"w4", 0.0, 100.0, {50.0}, {osc_target("d", "n:2:4")}};  // its window is never used
  Swap empty{"w5", 0.0, 100.0, {}, {}};
  pad.swaps = {window, at, window2, at_far, empty};
  put_song("s", 100.0, {pad}, {points({2.01, 5.0, 20.0, 50.0})});
  preview("s");
  EXPECT_EQ(keys(*rebuild()), (std::vector<std::string>{"n:2:2", "n:2:3", "n:1:1", "n:2:4"}));
}

TEST_F(Schedule, SpreadModesPickTargets) {
  struct Case {
    SpreadMode spread;
    std::size_t targets;
    std::vector<PressPoint> presses;
    std::vector<std::string> keys;
  } cases[] = {
      {SpreadMode::Turn, 3, points({-1.0, 1.0, 2.0, 3.0, 4.0}), {"n:1:0", "n:1:1", "n:1:2", "n:1:0"}},
      {SpreadMode::Random, 2, points({1.0, 2.0, 3.0, 4.0}, 6), {"n:1:0", "n:1:1", "n:1:0", "n:1:1"}},
      {SpreadMode::Strength,
       4,
       {{1.0, 1.0f, false, 0}, {2.0, 1.0f, false, 500}, {3.0, 1.0f, false, 999}, {4.0, 1.0f, false, 5000}},
       {"n:1:0", "n:1:2", "n:1:3", "n:1:3"}},
      {SpreadMode::Bars, 3, {{1.0, 1.0f, false, 4}, {2.0, 1.0f, false, 2}}, {"n:1:1", "n:1:2"}},
  };
  for (const Case& c : cases) {
    std::vector<Target> targets;
    for (std::size_t j = 0; j < c.targets; ++j)
      targets.push_back(osc_target("t" + std::to_string(j), "n:1:" + std::to_string(j)));
    put_song("s", 100.0, {pad_with(targets, c.spread)}, {c.presses});
    place("s", 0.0, 1000.0, 0.0);
    EXPECT_EQ(keys(*rebuild()), c.keys) << static_cast<int>(c.spread);
    // place() appends, so the list is emptied before the next case.
    engine->tc.with([](TcState& tc) { tc.music.clear(); });
  }
}

TEST_F(Schedule, AllTargetsShareTheFrameInTargetOrder) {
  Pad pad = pad_with({osc_target("t1", "n:1:3"), osc_target("t2", "n:1:1"), osc_target("t3", "n:1:2")});
  // With all set, one press fires each target instead of letting the spread mode pick one.
  pad.all = true;
  put_song("s", 10.0, {pad}, {points({1.0})});
  preview("s");
  auto s = rebuild();
  // Sorted by key on the shared frame.
  EXPECT_EQ(describe_entries(*s), (std::vector<std::string>{"1000 n:1:1 Pad", "1000 n:1:2 Pad", "1000 n:1:3 Pad"}));
}

TEST_F(Schedule, HoldLengthFromBeats) {
  struct Case {
    float hold_beats;
    double beat_gap;
    std::uint32_t hold;
  } cases[] = {{0.5f, 0.5, 250}, {0.01f, 0.5, 20}, {1.0f, 10.0, 3000}, {0.0f, 0.5, 100}, {100.0f, 3.0, 60000}};
  for (const Case& c : cases) {
    Analysis a;
    for (int k = 0; k < 4; ++k) a.beats.push_back(Beat{k * c.beat_gap, 0, 1, 1.0f});
    Pad pad = pad_with({osc_target("t1", "n:1:1")});
    pad.flashMs = 100;
    pad.holdBeats = c.hold_beats;
    put_song("s", 100.0, {pad}, {points({0.7})}, a);
    preview("s");
    auto s = rebuild();
    ASSERT_EQ(s->entries.size(), 1u);
    EXPECT_EQ(s->entries[0].scheduled->holdMs, c.hold) << c.hold_beats << " " << c.beat_gap;
  }
}

TEST_F(Schedule, PressesOfOnePadShareTheirScheduledPress) {
  Pad pad = pad_with({osc_target("t1", "n:1:1"), osc_target("t2", "n:1:2")});
  put_song("s", 100.0, {pad}, {points({1.0, 2.0, 3.0, 4.0})});
  preview("s");
  auto s = rebuild();
  ASSERT_EQ(s->entries.size(), 4u);
  // These compare pointers, not contents. The two targets take turns, so presses 1 and 3 use the
  // first target and must share one object instead of building it again.
  EXPECT_EQ(s->entries[0].scheduled, s->entries[2].scheduled);
  EXPECT_EQ(s->entries[1].scheduled, s->entries[3].scheduled);
  EXPECT_NE(s->entries[0].scheduled, s->entries[1].scheduled);
}

TEST_F(Schedule, TempoAndResyncEntries) {
  // The host and port set here are those in the expected messages below.
  engine->settings.with([](Settings& st) {
    st.bpmSync.on = true;
    st.bpmSync.everyBars = 4;
    st.resolume.oscFromTc = false;
    st.resolume.host = "127.0.0.1";
    st.resolume.oscPort = 7000;
  });
  Analysis a;
  a.beatsPerBar = 1;
  a.tempo = {TempoSeg{0.0, 5.0, 140.0, true, 1.0}, TempoSeg{5.0, 10.0, 10.0, true, 1.0}};
  // One beat per bar makes each beat a downbeat, and bar k - 1 starts at k seconds. With a resync
  // every 4 bars, bars 0, 4 and 8 fall at 1, 5 and 9 s, which are frames 125, 225 and 325; bar -1
  // gets none.
  for (int k = 0; k < 10; ++k) a.beats.push_back(Beat{k * 1.0, k - 1, 1, 1.0f});  // bars -1, 0, 1, ...
  put_song("s", 10.0, {}, {}, a);
  place("s", 100.0, 1000.0, 0.0, 25.0);
  auto s = rebuild();
  std::vector<std::string> got;
  for (const ScheduleEntry& e : s->entries) {
    ASSERT_TRUE(e.tempoSync);
    const ScheduledPress& p = *e.scheduled;
    // The cast cuts off the fraction, so a frame such as 212.5 reads as 212.
    std::string line = std::to_string(static_cast<int>(e.frame)) + " " + p.label;
    for (const std::string& m : describe(p.press)) line += " | " + m;
    for (const std::string& m : describe(p.release)) line += " ^ " + m;
    got.push_back(line);
    EXPECT_EQ(p.pad, "BPM");
    EXPECT_EQ(p.color, "#ffd32a");
    EXPECT_EQ(p.velocity, 0);
    // A resync is a short press with a release after 60 ms; a tempo message has no release and no
    // hold.
    EXPECT_EQ(p.holdMs, p.label == "Resync" ? 60u : 0u);
  }
  // The second tempo starts at 5 s, which is frame 225, but is sent about half a second earlier,
  // ahead of the resync there. Its 10 BPM lies at the bottom of the scale and gives 0.0.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "100 Tempo 140.00 | 127.0.0.1:7000 /composition/tempocontroller/tempo float:0.25",
                     "125 Resync | 127.0.0.1:7000 /composition/tempocontroller/resync int:1 ^ 127.0.0.1:7000 "
                     "/composition/tempocontroller/resync int:0",
                     "212 Tempo 10.00 | 127.0.0.1:7000 /composition/tempocontroller/tempo float:0.0",
                     "225 Resync | 127.0.0.1:7000 /composition/tempocontroller/resync int:1 ^ 127.0.0.1:7000 "
                     "/composition/tempocontroller/resync int:0",
                     "325 Resync | 127.0.0.1:7000 /composition/tempocontroller/resync int:1 ^ 127.0.0.1:7000 "
                     "/composition/tempocontroller/resync int:0"}));
  EXPECT_EQ(s->entries[0].tSong, 0.0);

  // Every downbeat with "everyBars" 0; a Resolume tempo range scales the value.
  engine->settings.with([](Settings& st) { st.bpmSync.everyBars = 0; });
  // A composition must be set before the next line reaches into the optional. With a range of 100
  // to 180, 140 BPM becomes 40 / 80 = 0.5.
  engine->composition.set(CompositionModel{});
  engine->composition.with([](std::optional<CompositionModel>& c) { c->tempoRange = std::array<double, 2>{100.0, 180.0}; });
  s = rebuild();
  // Ten downbeats, now including bar -1 at 0 s, plus the two tempo entries.
  EXPECT_EQ(s->entries.size(), 12u);
  // On frame 100 the resync of bar -1 sorts before the tempo by its label.
  EXPECT_EQ(s->entries[0].scheduled->label, "Resync");
  EXPECT_EQ(describe(s->entries[1].scheduled->press)[0],
            "127.0.0.1:7000 /composition/tempocontroller/tempo float:0.5");
}

TEST_F(Schedule, ResyncsFollowTheDownbeatShift) {
  engine->settings.with([](Settings& st) {
    st.bpmSync.on = true;
    st.bpmSync.everyBars = 1;
  });
  Analysis a;
  a.beatsPerBar = 4;
  for (int k = 0; k < 12; ++k)
    a.beats.push_back(Beat{k * 1.0, k / 4, static_cast<std::uint8_t>(k % 4 + 1), 1.0f});
  struct Case {
    std::int32_t shift;
    std::vector<double> resyncs;
  } cases[] = {{0, {0.0, 4.0, 8.0}}, {1, {1.0, 5.0, 9.0}}, {-1, {3.0, 7.0, 11.0}}, {6, {2.0, 6.0, 10.0}}};
  for (const Case& c : cases) {
    put_song("s", 12.0, {}, {}, a);
    // Set after put_song, which would otherwise overwrite it with a fresh document.
    engine->library.with([&](std::map<std::string, SongEntry>& lib) { lib["s"].doc.downbeatShift = c.shift; });
    // The placements pile up from case to case, but they are identical, so the duplicates are
    // dropped and each resync still appears once.
    place("s", 0.0, 1000.0, 0.0, 25.0);
    std::vector<double> got;
    for (const ScheduleEntry& e : rebuild()->entries)
      if (e.scheduled->label == "Resync") got.push_back(e.tSong);
    EXPECT_EQ(got, c.resyncs) << c.shift;
  }
}

// Frame 25 gets four candidates, from two pads in two placements, and one entry is left. The
// differing arguments do not keep the pads apart; the first pad's message stays, so int 5 must not
// appear there.
TEST_F(Schedule, DuplicatesOfOverlappingPlacementsAreDropped) {
  Target a = osc_target("t1", "n:1:1");
  Target b = a;
  b.args = {OscArg{"int", 5}};
  put_song("s", 100.0, {pad_with({a}), pad_with({b})}, {points({1.0}), points({1.0, 2.0})});
  place("s", 0.0, 1000.0, 0.0, 25.0, "c1");
  place("s", 0.0, 1000.0, 0.0, 25.0, "c2");
  auto s = rebuild();
  EXPECT_EQ(describe_entries(*s), (std::vector<std::string>{"25 n:1:1 Pad", "50 n:1:1 Pad"}));
  EXPECT_TRUE(describe(s->entries[0].scheduled->press)[0].find("int:5") == std::string::npos);
}

TEST_F(Schedule, EveryChangeRepublishesWithANewGeneration) {
  // The rig brings its own engine, so the fixture's engine plays no part in this test.
  LibraryRig rig(dir.path());
  auto& e = rig.engine;
  const std::string id = "00000000000000d1";
  // The write returns an error value, so false means success. The file must exist before the song
  // is loaded, since loading takes its analysis from there.
  ASSERT_FALSE(write_analysis_file(analysis_file_path(dir.path(), id), small_analysis(40), atomic_file_writer()));
  std::uint64_t gen = e->schedule_gen.load();
  // Moves the remembered generation forward on each call, so a check covers only what happened
  // since the check before it.
  auto grew = [&] {
    const std::uint64_t now = e->schedule_gen.load();
    const bool more = now > gen;
    gen = now;
    return more;
  };
  load_song_and_pads(*e, id, "x", 0.0, nullptr, "", "");  // the cached analysis: presses computed
  EXPECT_TRUE(grew());
  rig.take_jobs();

  e->preview.with([&](PreviewState& p) {
    p.hash = id;
    p.playing = true;
    p.fire = true;
  });
  rebuild_schedule(*e);  // preview
  EXPECT_TRUE(grew());
  // Holding this snapshot keeps its memory in use, so the pointer comparison below cannot be
  // fooled by a reused address.
  auto first = e->current_schedule();
  EXPECT_FALSE(first->entries.empty());
  rebuild_schedule(*e);  // nothing changed: the same entries again
  EXPECT_TRUE(grew());
  auto again = e->current_schedule();
  EXPECT_NE(first, again);
  EXPECT_EQ(describe_entries(*first), describe_entries(*again));

  SongDoc doc = rig.entry(id).doc;  // pads
  // Keeping only the first pad must leave fewer entries than the first snapshot had.
  doc.pads.resize(1);
  store_song_doc(*e, doc);
  EXPECT_TRUE(grew());
  EXPECT_LT(e->current_schedule()->entries.size(), first->entries.size());

  set_settings(*e, parse_json(R"({"bpmSync":{"on":true,"everyBars":1}})"));  // settings
  EXPECT_TRUE(grew());
  bool synced = false;
  for (const ScheduleEntry& en : e->current_schedule()->entries) synced |= en.tempoSync;
  EXPECT_TRUE(synced);

  // Writing the analysis directly publishes nothing by itself; the recompute that follows does.
  e->library.with([&](std::map<std::string, SongEntry>& lib) {  // analysis
    lib[id].analysis = std::make_shared<const Analysis>(small_analysis(8));
  });
  recompute_pad_events(*e, id);
  EXPECT_TRUE(grew());

  // Ending playback leaves preview mode, so the snapshot now follows the clock's folder. No music
  // is placed in it, so the schedule is empty but is still published.
  e->preview.with([](PreviewState& p) { p.playing = false; });
  e->clock.with([](Clock& c) { c.folder = "other"; });  // Tollix folder
  rebuild_schedule(*e);
  EXPECT_TRUE(grew());
  EXPECT_EQ(e->current_schedule()->folder, std::optional<std::string>("other"));
  EXPECT_TRUE(e->current_schedule()->entries.empty());
}

}  // namespace
}  // namespace tavrik::test
