/*
 * Follows songs through the library: registration, analysis and its cache, edits of the document,
 * stems and the reload at start-up. A LibraryRig wraps an engine on a temporary directory; calls
 * such as load_song_and_pads change the library and queue jobs, which a test either runs with
 * drain or removes and inspects with take_jobs. Files written before a rig is used stand for an
 * earlier session, so a second rig on the same directory acts as a restart. The fake services
 * count rebuilds and pushes, and the rig's app records the emitted events.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "analysis/analysis.h"
#include "engine/library_hooks.h"
#include "engine/midi_keys.h"
#include "engine/settings_store.h"
#include "engine/stems_access.h"
#include "host/file_write.h"
#include "library_support.h"
#include "model/pad.h"
#include "model/song_doc.h"
#include "model/song_id.h"

namespace tavrik::test {
namespace {

std::string id_of(const std::vector<std::uint8_t>& bytes) { return song_id_of(bytes); }

// The writer's result is true on an error, hence ASSERT_FALSE. A failed ASSERT leaves only this
// helper, so the calling test goes on.
void write_cache(const std::filesystem::path& dir, const std::string& id, const Analysis& a) {
  ASSERT_FALSE(write_analysis_file(analysis_file_path(dir, id), a, atomic_file_writer()));
}

// The document is filed under its own hash, which must be an id that song_file_path accepts
// because the result is dereferenced.
void write_doc(const std::filesystem::path& dir, const SongDoc& doc) {
  ASSERT_FALSE(write_song_doc_file(*song_file_path(dir, doc.hash), doc, atomic_file_writer()));
}

// A text that does not read marks the test as failed and yields an empty document, so the caller
// can continue without a crash.
SongDoc doc_of(std::string_view text) {
  auto d = read_song_doc_value(parse_json(text));
  EXPECT_TRUE(d.ok()) << d.error();
  return d ? *d : SongDoc{};
}

// False for any other kind of job as well as for an analysis with the other force flag.
bool is_analyze(const AnalysisJob& j, bool force) {
  const auto* a = std::get_if<AnalyzeSong>(&j);
  return a && a->force == force;
}

class SongLibrary : public WithFakeServices {
 protected:
  TempDir dir;
};

// The ids name the files of stored songs. A change in the hash would cut existing documents and
// caches off from their audio, so the values are fixed here. Empty input has an id too.
TEST_F(SongLibrary, SongIdsOfKnownBytes) {
  EXPECT_EQ(song_id_of({}), "cbf29ce484222325");
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(song_id_of(abc), "e71fa2190547574b");
}

TEST_F(SongLibrary, ATrackIsAnalysedCachedAndLoadedFromTheCacheAfterARestart) {
  const auto wav = beat_wav(8.0);
  const auto audio_path = dir.path() / "music" / "beat.wav";
  write_file(audio_path, wav);
  const std::string id = id_of(wav);
  {
    // The inner scope destroys this rig before the second one opens the same directory.
    LibraryRig rig(dir.path());
    load_song_and_pads(*rig.engine, id, "beat.wav", 0.0, nullptr, "", audio_path.string());
    SongEntry e = rig.entry(id);
    // Registration only queues the analysis: the state is already Analyzing with progress 0, and
    // nothing has run yet.
    EXPECT_EQ(e.status, (JobStatus{JobState::Analyzing, 0.0f, ""}));
    EXPECT_EQ(e.doc.pads.size(), 16u);  // the "layers" preset
    EXPECT_EQ(e.doc.path, audio_path.string());
    // Each preset pad must leave registration with a target whose key can be parsed.
    for (const Pad& p : e.doc.pads) {
      ASSERT_FALSE(p.targets.empty());
      EXPECT_TRUE(parse_midi_key(p.targets[0].key)) << p.targets[0].key;
    }
    // The document is on disk before the analysis has run, so the song is not lost if that never
    // finishes.
    EXPECT_TRUE(std::filesystem::exists(*song_file_path(dir.path(), id)));

    rig.drain();
    auto statuses = rig.app->texts("song-status");
    ASSERT_GE(statuses.size(), 2u);
    // The progress is the float 0.01 widened to a double, which is why its text has so many
    // digits.
    EXPECT_EQ(statuses.front(), R"({"error":"","hash":")" + id + R"(","progress":0.009999999776482582,"state":"analyzing"})");
    EXPECT_EQ(statuses.back(), R"({"error":"","hash":")" + id + R"(","progress":1.0,"state":"ready"})");
    // Skips the first and the last event, checked above. Whatever lies between must still report
    // analyzing, so "ready" cannot come early.
    for (std::size_t i = 1; i + 1 < statuses.size(); ++i) EXPECT_NE(statuses[i].find("analyzing"), std::string::npos);

    e = rig.entry(id);
    ASSERT_TRUE(e.analysis);
    EXPECT_EQ(e.status, (JobStatus{JobState::Ready, 1.0f, ""}));
    // The song was registered with a duration of 0.0; the analysis fills in the real one.
    EXPECT_NEAR(e.doc.duration, 8.0, 0.01);
    EXPECT_EQ(e.presses.size(), e.doc.pads.size());
    EXPECT_GT(FakeServices::rebuilds.load(), 0);
    EXPECT_GT(FakeServices::pushes.load(), 0);
    auto cached = read_whole_file(analysis_file_path(dir.path(), id));
    ASSERT_TRUE(cached);
    EXPECT_TRUE(read_cached_analysis(*cached, 4));
    auto stored = read_song_doc_json(*song_file_path(dir.path(), id));
    ASSERT_TRUE(stored);
    // The document was saved again after the analysis, otherwise the file would still hold 0.0.
    EXPECT_EQ(stored->duration, e.doc.duration);
  }
  // Restart: the cache is taken, no analysis is queued, the presses are there.
  LibraryRig rig(dir.path(), load_start_settings(dir.path()));
  load_song_and_pads(*rig.engine, id, "beat.wav", 8.0, nullptr, "", audio_path.string());
  SongEntry e = rig.entry(id);
  EXPECT_EQ(e.status, (JobStatus{JobState::Ready, 1.0f, ""}));
  ASSERT_TRUE(e.analysis);
  EXPECT_EQ(e.presses.size(), 16u);
  // A song with a usable cache still gets one job, to merge stems, in place of the analysis.
  auto jobs = rig.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<MergeStems>(jobs[0]));
}

TEST_F(SongLibrary, AnAnalysisIsQueuedOnceAndSkippedWhenPresentWithoutForce) {
  const auto wav = beat_wav(3.0);
  const auto audio_path = dir.path() / "a.wav";
  write_file(audio_path, wav);
  const std::string id = id_of(wav);
  LibraryRig rig(dir.path());
  load_song_and_pads(*rig.engine, id, "a.wav", 0.0, nullptr, "", audio_path.string());
  rig.drain();
  rig.app->clear();
  // The analysis exists and force is false, so the job ends without an event. With force it runs
  // again, reading the audio from the path because no bytes were handed over.
  run_analysis_job(*rig.engine, AnalyzeSong{id, false});
  EXPECT_TRUE(rig.app->events().empty());
  run_analysis_job(*rig.engine, AnalyzeSong{id, true});
  EXPECT_EQ(rig.app->texts("song-status").back(), R"({"error":"","hash":")" + id + R"(","progress":1.0,"state":"ready"})");
}

// Eight threads race to register one id. A single job shows that looking up the id and adding it
// act as one step; a gap between them could queue the analysis twice.
TEST_F(SongLibrary, OneSongRegisteredFromManyThreadsAtOnceIsRegisteredOnce) {
  const auto wav = beat_wav(1.0);
  const auto audio_path = dir.path() / "a.wav";
  write_file(audio_path, wav);
  const std::string id = id_of(wav);
  LibraryRig rig(dir.path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { load_song_and_pads(*rig.engine, id, "a.wav", 0.0, nullptr, "", audio_path.string()); });
  for (auto& t : threads) t.join();
  auto jobs = rig.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AnalyzeSong>(jobs[0]));
  EXPECT_EQ(rig.entry(id).doc.pads.size(), 16u);
}

// A cache counts only with version 4 and a matching beats-per-bar value. The document's value is
// compared as if limited to 2 to 12: 1 matches an analysis made with 2, and 16 matches one made
// with 12, but 3 does not match 2.
TEST_F(SongLibrary, CachedAnalysisValidityFollowsTheDocumentsBeatsPerBar) {
  struct Case {
    std::uint32_t version;
    std::uint8_t analysis_bpb, doc_bpb;
    bool valid;
  } cases[] = {{4, 2, 1, true}, {4, 2, 3, false}, {4, 12, 16, true}, {3, 4, 4, false}, {4, 4, 4, true}};
  int n = 0;
  for (const Case& c : cases) {
    // Fourteen zeros and the two digits 10 to 14 give a fresh 16-character id per case, so no case
    // finds the files of another.
    const std::string id = "00000000000000" + std::to_string(10 + n++);
    Analysis a = small_analysis(8, c.analysis_bpb);
    a.version = c.version;
    write_cache(dir.path(), id, a);
    SongDoc doc;
    doc.hash = id;
    doc.name = "x";
    doc.beatsPerBar = c.doc_bpb;
    write_doc(dir.path(), doc);
    LibraryRig rig(dir.path());
    load_song_and_pads(*rig.engine, id, "x", 0.0, nullptr, "", "");
    SongEntry e = rig.entry(id);
    // Both outcomes queue exactly one job: MergeStems for a valid cache, an unforced analysis for
    // a rejected one.
    auto jobs = rig.take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(static_cast<bool>(e.analysis), c.valid) << int(c.analysis_bpb) << "/" << int(c.doc_bpb);
    EXPECT_EQ(e.status.state, c.valid ? JobState::Ready : JobState::Analyzing);
    EXPECT_EQ(std::holds_alternative<MergeStems>(jobs[0]), c.valid);
    if (!c.valid) {
      EXPECT_TRUE(is_analyze(jobs[0], false));
    }
  }
}

TEST_F(SongLibrary, RegisteringAKnownIdOnlyAttachesAudioAndAMissingPath) {
  LibraryRig rig(dir.path());
  const std::string id = "00000000000000aa";
  load_song_and_pads(*rig.engine, id, "first", 0.0, nullptr, "audio/wav", "");
  rig.take_jobs();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(3, 1);
  // On the second call the name, duration and type of the first stay. The bytes are attached and
  // the path is filled in because it was still empty.
  load_song_and_pads(*rig.engine, id, "second", 12.0, bytes, "audio/mp3", "/music/a.mp3");
  SongEntry e = rig.entry(id);
  EXPECT_EQ(e.doc.name, "first");
  EXPECT_EQ(e.doc.duration, 0.0);
  EXPECT_EQ(e.mime, "audio/wav");
  EXPECT_EQ(e.audio, bytes);
  EXPECT_EQ(e.doc.path, "/music/a.mp3");
  // Empty bytes do not replace audio that is present, and a path once set is not overwritten.
  load_song_and_pads(*rig.engine, id, "third", 0.0, std::make_shared<const std::vector<std::uint8_t>>(), "", "/b.mp3");
  e = rig.entry(id);
  EXPECT_EQ(e.audio, bytes);
  EXPECT_EQ(e.doc.path, "/music/a.mp3");
  EXPECT_TRUE(rig.take_jobs().empty());
}

// The match is case-sensitive: "classic" gives 8 pads, while "Classic" is not recognised and gives
// the usual 16.
TEST_F(SongLibrary, PadsPresetFollowsTavrikPadsExactly) {
  for (auto [value, pads] : {std::pair{"classic", 8u}, std::pair{"Classic", 16u}}) {
    setenv("TAVRIK_PADS", value, 1);
    LibraryRig rig(dir.path());
    // Each round needs its own id, as both rigs share the directory and the first document stored
    // there would be loaded again.
    const std::string id = std::string("00000000000000") + (pads == 8u ? "c8" : "c6");
    load_song_and_pads(*rig.engine, id, "x", 0.0, nullptr, "", "");
    EXPECT_EQ(rig.entry(id).doc.pads.size(), pads) << value;
  }
  unsetenv("TAVRIK_PADS");
}

TEST_F(SongLibrary, NormalisationGivesTargetsIdsAndKeys) {
  LibraryRig rig(dir.path());
  // Covers a pad without targets, targets with an empty id or an unusable key, a swap without an
  // id, and a pad whose own id is empty.
  SongDoc doc = doc_of(R"({"hash":"00000000000000ab","pads":[
      {"id":"p1","targets":[]},
      {"id":"p2","targets":[{"id":"","key":"n:1:1"},{"id":"x","key":"bad"}],
       "swaps":[{"id":"s","targets":[]},{"targets":[{"id":"","key":""}]}]},
      {"id":"","targets":[{"id":"t1"}]}]})");
  normalize_song_state(*rig.engine, doc);
  // A pad without targets receives one MIDI target. Missing target ids are numbered by place, so
  // the first is t1.
  const Target& t1 = doc.pads[0].targets.at(0);
  EXPECT_EQ(t1.id, "t1");
  EXPECT_EQ(t1.kind, "midi");
  EXPECT_TRUE(parse_midi_key(t1.key));
  EXPECT_EQ(doc.pads[1].targets[0].id, "t1");
  // A key that parses is kept, while "bad" is replaced by a valid one.
  EXPECT_EQ(doc.pads[1].targets[0].key, "n:1:1");
  EXPECT_EQ(doc.pads[1].targets[1].id, "x");
  EXPECT_TRUE(parse_midi_key(doc.pads[1].targets[1].key));
  EXPECT_EQ(doc.pads[1].swaps[0].id, "s");
  // The swap is numbered by its place in the list, so the second becomes w2 although the first is
  // called "s".
  const Swap& w2 = doc.pads[1].swaps[1];
  EXPECT_EQ(w2.id, "w2");
  EXPECT_EQ(w2.targets[0].id, "t1");
  auto keys = rig.engine->settings.copy().keys;
  // Assigned keys are remembered in the settings under hash/pad/swap/target, without the swap part
  // for a pad's own targets. The third pad keeps its empty id, which leaves two slashes in a row.
  EXPECT_EQ(keys.at("00000000000000ab/p2/w2/t1"), w2.targets[0].key);
  EXPECT_EQ(keys.at("00000000000000ab//t1"), doc.pads[2].targets[0].key);
  EXPECT_EQ(doc.pads[2].id, "");
}

TEST_F(SongLibrary, StoringADocument) {
  LibraryRig rig(dir.path());
  const std::string id = "00000000000000ac";
  // The cache gives the song an analysis right at loading. Without it, the later check that the
  // analysis is gone would prove nothing.
  write_cache(dir.path(), id, small_analysis());
  load_song_and_pads(*rig.engine, id, "song", 30.0, nullptr, "", "/music/song.wav");
  rig.take_jobs();

  EXPECT_EQ(json::to_text(store_song_doc(*rig.engine, doc_of(R"({"hash":"00000000000000ff"})"))),
            R"({"error":"no such song","ok":false})");

  SongDoc edit = rig.entry(id).doc;
  // A duration of 0 and a different path must not replace the stored 30.0 and the registered path.
  edit.duration = 0.0;
  edit.path = "/elsewhere.wav";
  edit.pads.resize(2);
  // Storing names a pad without an id by its place, here p2, whereas normalize_song_state alone
  // leaves the id empty.
  edit.pads[1].id = "";
  edit.pads[1].targets.clear();
  edit.bpm = 120.0;
  json::Value answer = store_song_doc(*rig.engine, edit);
  EXPECT_EQ(member(answer, "ok"), json::Value(true));
  const json::Value& d = member(answer, "doc");
  EXPECT_EQ(member(d, "duration"), json::Value(30.0));
  EXPECT_EQ(member(d, "path"), json::Value("/music/song.wav"));
  const json::Value& pad2 = member(d, "pads").as_array().at(1);
  EXPECT_EQ(member(pad2, "id"), json::Value("p2"));
  EXPECT_EQ(member(member(pad2, "targets").as_array().at(0), "id"), json::Value("t1"));
  SongEntry e = rig.entry(id);
  EXPECT_FALSE(e.analysis);  // the tempo changed: a new analysis
  auto jobs = rig.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(is_analyze(jobs[0], true));
  // The edit must also reach the disk, with both the shortened pad list and the new tempo.
  auto stored = read_song_doc_json(*song_file_path(dir.path(), id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->pads.size(), 2u);
  EXPECT_EQ(stored->bpm, std::optional<double>(120.0));

  // The same tempo again: no job; the presses are recomputed from an analysis.
  rig.engine->library.with([&](std::map<std::string, SongEntry>& lib) {
    // The queued analysis was taken away and never run, so an analysis is put in by hand.
    lib[id].analysis = std::make_shared<const Analysis>(small_analysis());
  });
  // Clears the rebuilds counted so far, so that the 1 below belongs to this store alone.
  FakeServices::rebuilds = 0;
  store_song_doc(*rig.engine, rig.entry(id).doc);
  EXPECT_TRUE(rig.take_jobs().empty());
  EXPECT_EQ(FakeServices::rebuilds.load(), 1);
  EXPECT_EQ(rig.entry(id).presses.size(), 2u);
}

TEST_F(SongLibrary, SongStatusEvents) {
  LibraryRig rig(dir.path());
  rig.engine->state_changed = false;
  // JSON has no NaN, so such a progress is sent as null.
  emit_song_status(*rig.engine, "00000000000000ad", JobState::Analyzing, std::numeric_limits<float>::quiet_NaN(), "");
  emit_song_status(*rig.engine, "00000000000000ad", JobState::Error, 0.0f, "no audio");
  EXPECT_EQ(rig.app->texts("song-status"),
            (std::vector<std::string>{R"({"error":"","hash":"00000000000000ad","progress":null,"state":"analyzing"})",
                                      R"({"error":"no audio","hash":"00000000000000ad","progress":0.0,"state":"error"})"}));
  EXPECT_TRUE(rig.engine->state_changed.load());
}

// A shift renumbers beat k as k minus the shift, counted in bars. With 4 beats and shift 1, beat 0
// becomes -1, the fourth beat of bar -1, and beat 1 opens bar 0. With shift -1, beat 3 becomes 4,
// the first beat of bar 1. The division must round down for negative numbers. Zero beats per bar
// counts as one.
TEST_F(SongLibrary, DownbeatShift) {
  auto base = std::make_shared<const Analysis>(small_analysis(8, 4));
  // A shift of 0 returns the same object without a copy; any other shift below yields a new one.
  EXPECT_EQ(shifted_analysis(base, 0), base);
  struct Case {
    std::uint8_t bpb;
    std::int32_t shift;
    std::vector<std::pair<std::int32_t, int>> bar_n;  // of beats 0..3
  } cases[] = {
      {4, 1, {{-1, 4}, {0, 1}, {0, 2}, {0, 3}}},
      {4, -1, {{0, 2}, {0, 3}, {0, 4}, {1, 1}}},
      {0, 2, {{-2, 1}, {-1, 1}, {0, 1}, {1, 1}}},
      {1, -1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
  };
  for (const Case& c : cases) {
    Analysis a = small_analysis(8, 4);
    a.beatsPerBar = c.bpb;
    auto in = std::make_shared<const Analysis>(a);
    auto out = shifted_analysis(in, c.shift);
    ASSERT_NE(out, in);
    for (std::size_t k = 0; k < c.bar_n.size(); ++k) {
      EXPECT_EQ(out->beats[k].bar, c.bar_n[k].first) << int(c.bpb) << " " << c.shift << " beat " << k;
      EXPECT_EQ(out->beats[k].n, c.bar_n[k].second) << int(c.bpb) << " " << c.shift << " beat " << k;
      // Only the numbering changes: beat times and hits stay as they were.
      EXPECT_EQ(out->beats[k].t, in->beats[k].t);
    }
    EXPECT_EQ(out->hits, in->hits);
  }
}

TEST_F(SongLibrary, ReanalyzeDropsTheAnalysisAndItsFile) {
  LibraryRig rig(dir.path());
  const std::string id = "00000000000000ae";
  write_cache(dir.path(), id, small_analysis());
  load_song_and_pads(*rig.engine, id, "x", 0.0, nullptr, "", "");
  rig.take_jobs();
  // An id that is not in the library queues nothing and leaves the cache of the other song alone.
  reanalyze_song(*rig.engine, "00000000000000af");
  EXPECT_TRUE(rig.take_jobs().empty());
  EXPECT_TRUE(std::filesystem::exists(analysis_file_path(dir.path(), id)));
  reanalyze_song(*rig.engine, id);
  // The cache file has to go as well, or a restart before the new analysis is done would take the
  // old result again.
  EXPECT_FALSE(std::filesystem::exists(analysis_file_path(dir.path(), id)));
  SongEntry e = rig.entry(id);
  EXPECT_FALSE(e.analysis);
  EXPECT_EQ(e.presses.size(), 16u);  // presses and status stay
  EXPECT_EQ(e.status.state, JobState::Ready);
  auto jobs = rig.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(is_analyze(jobs[0], true));
}

// The clock's folder comes first, then the playing folder, then the active one. With none of them
// set there is no current folder.
TEST_F(SongLibrary, CurrentFolderFromTheClockElseTollix) {
  LibraryRig rig(dir.path());
  EXPECT_EQ(current_folder_id(*rig.engine), std::nullopt);
  rig.engine->tc.with([](TcState& tc) {
    tc.activeFolderId = "active";
    tc.playingFolderId = "playing";
  });
  EXPECT_EQ(current_folder_id(*rig.engine), std::optional<std::string>("playing"));
  rig.engine->tc.with([](TcState& tc) { tc.playingFolderId.reset(); });
  EXPECT_EQ(current_folder_id(*rig.engine), std::optional<std::string>("active"));
  rig.engine->clock.with([](Clock& c) { c.folder = ""; });
  EXPECT_EQ(current_folder_id(*rig.engine), std::optional<std::string>(""));
}

TEST_F(SongLibrary, StartUpReloadsStoredSongsWithExistingAudio) {
  const auto audio = dir.path() / "music" / "here.mp3";
  write_file(audio, {1, 2, 3});
  // Only a document whose audio file exists is loaded: the second points to a file that is gone
  // and the third has no path.
  struct Stored {
    std::string id, path;
    bool loaded;
  } stored[] = {{"00000000000000e1", audio.string(), true},
                {"00000000000000e2", (dir.path() / "music" / "gone.mp3").string(), false},
                {"00000000000000e3", "", false}};
  for (const Stored& s : stored) {
    SongDoc doc;
    doc.hash = s.id;
    doc.name = "n" + s.id;
    doc.duration = 12.5;
    doc.path = s.path;
    write_doc(dir.path(), doc);
  }
  // The songs directory may hold other files; the reload must pass over them.
  dir.write("songs/notes.txt", "not a document");
  LibraryRig rig(dir.path());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "songs"))
    lifecycle::reload_stored_song(*rig.engine, entry.path());
  for (const Stored& s : stored) EXPECT_EQ(rig.has(s.id), s.loaded) << s.id;
  SongEntry e = rig.entry("00000000000000e1");
  EXPECT_EQ(e.doc.name, "n00000000000000e1");
  EXPECT_EQ(e.doc.duration, 12.5);
  EXPECT_EQ(e.doc.path, audio.string());
  auto jobs = rig.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // No cache was written for this song, so the reload queues a plain, unforced analysis.
  EXPECT_TRUE(is_analyze(jobs[0], false));
}

TEST_F(SongLibrary, StemsAreMergedThroughTheStemsModule) {
  // Static because lambdas that serve as plain function pointers cannot capture; they can still
  // reach a static local.
  static std::vector<std::string> reads;
  static const StemsAccess access{
      [](const std::filesystem::path&, std::string_view, std::string_view name) -> std::optional<StemSamples> {
        reads.emplace_back(name);
        // The missing bass stem must not stop the merge. It arrives there as an empty list.
        if (name == "bass") return std::nullopt;
        return StemSamples{22050, std::vector<float>(10, 0.5f)};
      },
      [](const Analysis& a, const std::vector<float>& vocals, const std::vector<float>& bass, std::uint32_t sr) {
        Analysis out = a;
        out.vocals = true;
        // Packs the sizes and the sample rate into the hit, so the check on the last hit shows
        // what the merge was given: 10 vocal samples, 0 bass samples, 22050.
        out.hits.push_back(Hit{0.25, HitKind::Vocal, static_cast<float>(vocals.size()), 0.0f,
                               static_cast<float>(bass.size()), static_cast<double>(sr)});
        return out;
      }};
  // The list outlives a single run, so a repeated test would otherwise see the old names.
  reads.clear();
  LibraryRig rig(dir.path());
  const std::string id = "00000000000000b1";
  write_cache(dir.path(), id, small_analysis());
  load_song_and_pads(*rig.engine, id, "x", 0.0, nullptr, "", "");
  rig.take_jobs();
  // A pad on vocal hits, which the mix alone did not give.
  rig.engine->library.with([&](std::map<std::string, SongEntry>& lib) {
    lib[id].doc.pads = {*read_pad_json(R"({"rule":{"source":"vocal","min":0}})")};
  });
  // Gives the pad its press list from the mix alone. It is empty, so a press found later must come
  // from the merge.
  recompute_pad_events(*rig.engine, id);
  ASSERT_EQ(rig.entry(id).presses.size(), 1u);
  EXPECT_TRUE(rig.entry(id).presses[0]->empty());

  merge_stems_into_analysis(*rig.engine, id);  // no stems module yet
  install_stems_access(&access);
  merge_stems_into_analysis(*rig.engine, id);  // no stems file
  EXPECT_TRUE(reads.empty());
  EXPECT_FALSE(rig.entry(id).analysis->vocals);

  std::filesystem::create_directories(stems_file_path(dir.path(), id).parent_path());
  // Only the presence of the file matters, as the fake access ignores its path and contents.
  write_file(stems_file_path(dir.path(), id), {1, 2, 3});
  FakeServices::pushes = 0;
  merge_stems_into_analysis(*rig.engine, id);
  // Removed before the checks, since a failing ASSERT would return and leave the fake installed
  // for later tests.
  install_stems_access(nullptr);
  EXPECT_EQ(reads, (std::vector<std::string>{"vocals", "bass"}));
  auto a = rig.entry(id).analysis;
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->vocals);
  EXPECT_EQ(a->hits.back(), (Hit{0.25, HitKind::Vocal, 10.0f, 0.0f, 0.0f, 22050.0}));
  // The merged analysis replaces the cached one, so the vocal hits survive a restart.
  auto stored = read_whole_file(analysis_file_path(dir.path(), id));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(read_cached_analysis(*stored, 4)->vocals);
  // Only the merge that found stems announces itself, with one event and one push; the two calls
  // without effect send no event.
  EXPECT_EQ(rig.app->texts("analysis"), (std::vector<std::string>{R"({"hash":")" + id + R"("})"}));
  EXPECT_EQ(FakeServices::pushes.load(), 1);
  // The pad fires on the vocal hit the stems gave.
  ASSERT_EQ(rig.entry(id).presses.size(), 1u);
  ASSERT_EQ(rig.entry(id).presses[0]->size(), 1u);
  EXPECT_DOUBLE_EQ(rig.entry(id).presses[0]->front().t, 0.25);
}

}  // namespace
}  // namespace tavrik::test
