/*
 * Runs the reanalyze and get_song family of commands as text calls against one engine shared by
 * the whole test program. An environment set up before the first test publishes that engine and
 * keeps the receiving end of its analysis queue, so a test can see which jobs a command queued.
 * Tests put songs straight into the library, change entries through library.with, and compare a
 * command's answer with one built from the entry or put together from pieces. Library and queue
 * carry over between tests, so songs have separate ids and jobs left by loading are drained first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../rules/synthetic_track.h"
#include "analysis/analysis.h"
#include "analysis/analysis_codecs.h"
#include "call_support.h"
#include "commands/dispatcher.h"
#include "engine/channel.h"
#include "engine/engine_state.h"
#include "engine/song_library.h"
#include "host/app.h"
#include "host/file_write.h"
#include "json/de.h"
#include "json/write.h"
#include "model/page_values.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrik;

// The engine the commands of this executable reach, with an analysis queue
// that the tests read.
struct CommandEngine : ::testing::Environment {
  static inline TempDir* dir = nullptr;
  static inline std::shared_ptr<EngineState> engine;
  static inline std::optional<Receiver<AnalysisJob>> jobs;
  void SetUp() override {
    dir = new TempDir;
    engine = std::make_shared<EngineState>(dir->path(), default_settings());
    auto [tx, rx] = make_channel<AnalysisJob>();
    engine->analysis_tx.set(std::move(tx));
    jobs.emplace(std::move(rx));
    publish_engine(engine);
  }
  // The published engine stays, but nothing writes to its folder once the tests are done.
  void TearDown() override {
    jobs.reset();
    delete dir;
    dir = nullptr;
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering it from a
// namespace-scope initialiser gets it in place before the tests run.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CommandEngine);

// Empties the queue without waiting, stopping when try_recv gives nothing. Tests also call it for
// that effect alone, so that a later count covers just the jobs of the command under test.
std::vector<AnalysisJob> take_jobs() {
  std::vector<AnalysisJob> out;
  while (auto j = CommandEngine::jobs->try_recv()) out.push_back(std::move(*j));
  return out;
}

TEST(Reanalyze, DropsTheAnalysisAndQueuesAForcedJob) {
  EngineState& e = *CommandEngine::engine;
  const std::string id = "0000000000000c01";
  // The result tests true on an error, so ASSERT_FALSE means the file was written. It has to exist
  // before the command, or the check below that it is gone would prove nothing.
  ASSERT_FALSE(write_analysis_file(analysis_file_path(e.data_dir, id), Analysis{}, atomic_file_writer()));
  load_song_and_pads(e, id, "x", 0.0, nullptr, "", "");
  take_jobs();

  // An id not in the library gets the same "null" answer as a known one, but queues no job.
  EXPECT_EQ(test::call_text("reanalyze", json::Object{{"hash", "0000000000000c02"}}), "null");
  EXPECT_TRUE(take_jobs().empty());

  EXPECT_EQ(test::call_text("reanalyze", json::Object{{"hash", id}}), "null");
  auto jobs = take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // get_if gives null when the job is of another kind, and the ASSERT then stops the test before
  // the fields are read.
  const auto* job = std::get_if<AnalyzeSong>(&jobs[0]);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, id);
  EXPECT_TRUE(job->force);
  // Both copies have to go, the stored file and the one the library entry points to.
  EXPECT_FALSE(std::filesystem::exists(analysis_file_path(e.data_dir, id)));
  EXPECT_FALSE(e.library.with([&](std::map<std::string, SongEntry>& lib) { return lib.at(id).analysis != nullptr; }));

  EXPECT_EQ(test::call_text("reanalyze", json::Object{}),
            "error: invalid args `hash` for command `reanalyze`: command reanalyze missing required key hash");
}

// Song `id` in the library with a stored synthetic analysis of `seconds`; false when it could not be stored.
bool load_analysed_song(EngineState& e, const std::string& id, double seconds) {
  // The file is stored first because loading the song is what brings it into the entry.
  if (write_analysis_file(analysis_file_path(e.data_dir, id), fixtures::synthetic_track(seconds), atomic_file_writer()))
    return false;
  load_song_and_pads(e, id, "x", 0.0, nullptr, "", "");
  take_jobs();
  return true;
}

// The answer as a value tree of the entry, written as text.
std::string song_value_text(const SongEntry& e) {
  json::Object o;
  // The entry keeps the analysis unshifted; the doc's shift is applied as the answer is made. A
  // song without an analysis still gets the field, with an empty value.
  o.set("analysis", e.analysis ? json::to_value(*shifted_analysis(e.analysis, e.doc.downbeatShift)) : json::Value());
  o.set("doc", song_doc_to_value(e.doc));
  std::vector<std::vector<PressPoint>> per_pad;
  // A pad without a list becomes an empty list, so the pads after it keep their index.
  for (const auto& l : e.presses) per_pad.push_back(l ? *l : std::vector<PressPoint>{});
  o.set("presses", press_points_to_value(per_pad));
  o.set("status", job_status_to_value(e.status));
  return json::to_text(json::Value(std::move(o)));
}

TEST(GetSong, AnswersTheValueTreeBytesAndFollowsAReplacedAnalysisOrShift) {
  EngineState& e = *CommandEngine::engine;
  const std::string id = "0000000000000c03";
  ASSERT_TRUE(load_analysed_song(e, id, 90.0));
  // The lambda returns by value, so each call gives a copy of the entry as it stands at that
  // moment.
  auto entry = [&] { return e.library.with([&](std::map<std::string, SongEntry>& lib) { return lib.at(id); }); };
  const json::Value args = json::Object{{"hash", id}};
  const std::string first = test::call_text("get_song", args);
  EXPECT_EQ(first, song_value_text(entry()));
  EXPECT_EQ(test::call_text("get_song", args), first);

  // A stems merge or a new analysis replaces the shared record; so does the shift change the beats.
  e.library.with([&](std::map<std::string, SongEntry>& lib) {
    // The record is shared and const, so a change copies it, edits the copy and puts in a new
    // pointer.
    Analysis a = *lib.at(id).analysis;
    a.bpm = 131.0;
    lib.at(id).analysis = std::make_shared<const Analysis>(std::move(a));
  });
  EXPECT_EQ(test::call_text("get_song", args), song_value_text(entry()));
  // The analysis pointer stays the same here and just the doc changes, so an answer remembered by
  // the analysis alone would be stale.
  e.library.with([&](std::map<std::string, SongEntry>& lib) { lib.at(id).doc.downbeatShift = 1; });
  const std::string shifted = test::call_text("get_song", args);
  EXPECT_EQ(shifted, song_value_text(entry()));
  EXPECT_NE(shifted, first);
  EXPECT_EQ(test::call_text("get_song", json::Object{{"hash", "0000000000000c04"}}), "null");
}

// The answer of `cmd` (get_song, get_doc or get_presses) with "parts", each
// list sent apart put back from pieces of `piece_items`, and "parts" left out:
// the whole answer's value (get_presses's under "presses").
json::Value put_together(const std::string& id, std::uint32_t piece_items, const char* cmd = "get_song") {
  json::Value head = *json::parse(test::call_text(cmd, json::Object{{"hash", id}, {"parts", true}}));
  // A copy, because the erase on the next line would leave a reference into `head` dangling.
  const json::Value parts = *head.get("parts");
  head.as_object().erase("parts");
  for (const auto& [name, items] : parts.get("lists")->as_object()) {
    json::Value* list = &head;
    // Follows the dotted name down from the head: "analysis.wave.peak" goes through three keys,
    // "presses.1" goes to the array and then to its index 1. The last key has no dot after it, so
    // `dot` becomes npos and the loop ends.
    for (std::size_t at = 0, dot = 0; dot != std::string::npos; at = dot + 1) {
      dot = name.find('.', at);
      const std::string key = name.substr(at, dot == std::string::npos ? dot : dot - at);
      list = list->is_array() ? &list->as_array().at(std::stoul(key)) : &list->as_object()[key];
    }
    // The head must hold an empty list where one was sent apart, or the pieces would be added
    // behind items already there.
    EXPECT_TRUE(list->as_array().empty()) << name;
    // With 60,000 items and pieces of 7,000, `first` runs from 0 to 56,000: nine asks, the last of
    // which gets the remaining 4,000.
    for (std::uint64_t first = 0; first < items.as_uint(); first += piece_items) {
      const json::Object ask{{"hash", id}, {"stamp", *parts.get("stamp")}, {"list", name},
                             {"first", first}, {"count", piece_items}};
      json::Value piece = *json::parse(test::call_text("get_song_part", ask));
      EXPECT_EQ(piece.as_array().size(), std::min<std::uint64_t>(piece_items, items.as_uint() - first)) << name;
      for (json::Value& v : piece.as_array()) list->as_array().push_back(std::move(v));
    }
  }
  return head;
}

// A list of `n` presses, one every half second.
std::shared_ptr<const std::vector<PressPoint>> presses_every_half_second(std::size_t n) {
  std::vector<PressPoint> out;
  // The times keep growing and the other values vary, so a piece lost, repeated or out of order
  // changes the text.
  for (std::size_t i = 0; i < n; ++i) out.push_back(PressPoint{0.5 * i, 0.75f, i % 7 == 0, static_cast<std::uint32_t>(i % 3)});
  return std::make_shared<const std::vector<PressPoint>>(std::move(out));
}

TEST(GetSong, InPartsPutTogetherIsTheWholeAnswerOfTheSongRead) {
  EngineState& e = *CommandEngine::engine;
  const std::string id = "0000000000000c05";
  // Ten minutes: 1,280 beats, thousands of hits, a waveform peak column of 60,000 blocks and no bands.
  ASSERT_TRUE(load_analysed_song(e, id, 600.0));
  e.library.with([&](std::map<std::string, SongEntry>& lib) {
    // Just the list of 1,200 is sent apart, as "presses.1"; the one of 1,024 stays in the head.
    lib.at(id).presses = {presses_every_half_second(3), presses_every_half_second(1200), nullptr,
                          presses_every_half_second(1024)};
  });
  const json::Value args = json::Object{{"hash", id}};
  const json::Value head = *json::parse(test::call_text("get_song", json::Object{{"hash", id}, {"parts", true}}));
  std::vector<std::string> apart;
  for (const auto& [name, items] : head.get("parts")->get("lists")->as_object()) apart.push_back(name);
  EXPECT_EQ(apart, (std::vector<std::string>{"analysis.beats", "analysis.hits", "analysis.wave.peak", "presses.1"}));
  // The shift is left at 1 after this loop, while `head` was read at 0. The stamp checks below
  // depend on that difference.
  for (const std::int32_t shift : {0, 1}) {
    e.library.with([&](std::map<std::string, SongEntry>& lib) { lib.at(id).doc.downbeatShift = shift; });
    for (const std::uint32_t piece_items : {1000u, 7000u, 100000u})
      EXPECT_EQ(json::to_text(put_together(id, piece_items)), test::call_text("get_song", args))
          << "shift " << shift << ", pieces of " << piece_items;
  }
  // An edit's presses read again come the same way.
  const json::Value presses_head = *json::parse(test::call_text("get_presses", json::Object{{"hash", id}, {"parts", true}}));
  EXPECT_EQ(presses_head.get("parts")->get("lists")->as_object().size(), 1u);
  // The 1,200 presses come as pieces of 500, 500 and 200.
  EXPECT_EQ(json::to_text(*put_together(id, 500, "get_presses").get("presses")), test::call_text("get_presses", args));
  EXPECT_EQ(json::to_text(put_together(id, 500, "get_doc")), test::call_text("get_doc", args));
  for (const char* cmd : {"get_presses", "get_doc"})
    EXPECT_EQ(test::call_text(cmd, json::Object{{"hash", "0000000000000c09"}, {"parts", true}}), "null") << cmd;

  auto part = [&](const json::Value& stamp, const char* list, std::uint32_t first) {
    return test::call_text("get_song_part", json::Object{{"hash", id}, {"stamp", stamp}, {"list", list},
                                                         {"first", first}, {"count", 10u}});
  };
  // Each call makes a new read in parts, which counts toward pushing out the older ones.
  auto read_stamp = [&] {
    return *(*json::parse(test::call_text("get_song", json::Object{{"hash", id}, {"parts", true}}))).get("parts")->get("stamp");
  };
  // Pieces past the end are empty; a list not sent apart is refused.
  const json::Value now = read_stamp();
  EXPECT_EQ(part(now, "analysis.wave.peak", 60000), "[]");
  // All four refusals read alike, whether the list is in the head, has no data or names a pad that
  // does not exist.
  EXPECT_EQ(part(now, "analysis.sections", 0), "error: no list analysis.sections in parts");
  EXPECT_EQ(part(now, "analysis.wave.low", 0), "error: no list analysis.wave.low in parts");
  EXPECT_EQ(part(now, "presses.3", 0), "error: no list presses.3 in parts");
  EXPECT_EQ(part(now, "presses.9", 0), "error: no list presses.9 in parts");
  // A read's pieces stay those of what it read (the beats' bars of the shift it was made with), until
  // enough later reads have come.
  const json::Value first_read = *head.get("parts")->get("stamp");
  // At least seven later reads in parts have been made by now, six in the shift loop and one for
  // `now`, and the first must still be kept. More reads added above could push it out.
  EXPECT_NE(part(first_read, "analysis.beats", 0), part(now, "analysis.beats", 0));
  e.library.with([&](std::map<std::string, SongEntry>& lib) { lib.at(id).doc.downbeatShift = 0; });
  // With the shift back at 0, a fresh read gives the same beats as the first one.
  EXPECT_EQ(part(first_read, "analysis.beats", 0), part(read_stamp(), "analysis.beats", 0));
  for (int i = 0; i < 16; ++i) (void)read_stamp();
  EXPECT_EQ(part(first_read, "analysis.beats", 0), "error: the song changed");
  EXPECT_EQ(part(json::Value(0u), "analysis.beats", 0), "error: the song changed");
}

TEST(GetSong, InPartsOfASongNotAnalysedIsTheWholeAnswerWithNothingApart) {
  EngineState& e = *CommandEngine::engine;
  const std::string id = "0000000000000c06";
  // No analysis file was stored for this id, so the entry has none.
  load_song_and_pads(e, id, "x", 0.0, nullptr, "", "");
  take_jobs();
  json::Value head = *json::parse(test::call_text("get_song", json::Object{{"hash", id}, {"parts", true}}));
  EXPECT_TRUE(head.get("parts")->get("lists")->as_object().empty());
  head.as_object().erase("parts");
  EXPECT_EQ(json::to_text(head), test::call_text("get_song", json::Object{{"hash", id}}));
  EXPECT_EQ(test::call_text("get_song", json::Object{{"hash", "0000000000000c07"}, {"parts", true}}), "null");
}

}  // namespace
