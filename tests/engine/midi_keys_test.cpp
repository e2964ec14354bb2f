/*
 * Checks how MIDI keys, texts such as n:16:36 for channel 16 and note 36, are parsed, given to
 * targets and released. The settings hold a map from a target's identity (song, pad, target) to
 * its key; assign_midi_key serves one target, key_doc_targets a whole document, and
 * sweep_unheld_keys drops the entries that no stored song holds. Allocation starts at n:16:36,
 * climbs to note 127, then goes down through the channels to n:1:127. Once all of these are taken,
 * targets share the overflow key n:16:0, which is not recorded in the map.
 */
#include "engine/midi_keys.h"

#include <set>
#include <thread>

#include "engine/key_sweep.h"
#include "engine/settings_store.h"
#include "model/song_doc.h"
#include "support.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

// Channels run from 1 to 16 and notes from 0 to 127. One plus sign, leading zeros and further text
// after a third colon are accepted; spaces, a doubled sign and empty numbers are not.
TEST(ParseMidiKey, Texts) {
  struct Case {
    const char* text;
    std::optional<MidiKey> key;
  } cases[] = {
      {"n:16:127", MidiKey{16, 127}}, {"n:+1:+60", MidiKey{1, 60}}, {"n:001:060", MidiKey{1, 60}},
      {"n:1:60:x", MidiKey{1, 60}},   {"n:1:0", MidiKey{1, 0}},      {"n:16:128", std::nullopt},
      {"n:0:1", std::nullopt},        {"n:17:1", std::nullopt},      {"n:256:1", std::nullopt},
      {"n:-1:5", std::nullopt},       {"n:1", std::nullopt},         {"n:1:", std::nullopt},
      {"N:1:60", std::nullopt},       {" n:1:60", std::nullopt},     {"n:1:60 ", std::nullopt},
      {"n:++1:60", std::nullopt},     {"n:+:60", std::nullopt},      {"n::60", std::nullopt},
      {"n:0001:0000000127", MidiKey{1, 127}}, {"", std::nullopt},    {"nn:1:60", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_midi_key(c.text), c.key) << c.text;
  EXPECT_EQ(midi_key_text(16, 36), "n:16:36");
  // The pad part may itself contain a slash, as it does for a swap within a pad.
  EXPECT_EQ(target_identity("0123456789abcdef", "p1/w2", "t3"), "0123456789abcdef/p1/w2/t3");
}

class MidiKeys : public ::testing::Test {
 protected:
  // Loads what the folder holds, so a second call on the same folder acts as a restart.
  std::shared_ptr<EngineState> start() { return test::make_engine(dir_.path(), load_start_settings(dir_.path())); }
  // Puts keys straight into the map without saving. The identity carries the position in the list,
  // so a test can free a chosen key by its index.
  void fill(EngineState& e, const std::vector<std::string>& keys) {
    e.settings.with([&](Settings& s) {
      for (std::size_t i = 0; i < keys.size(); ++i) s.keys["other/p/" + std::to_string(i)] = keys[i];
    });
  }
  TempDir dir_;
};

TEST_F(MidiKeys, FirstKeyIsSavedAndStableAcrossRestarts) {
  auto engine = start();
  EXPECT_EQ(assign_midi_key(*engine, "0123456789abcdef", "p1", "t1"), "n:16:36");
  EXPECT_NE(dir_.read("settings.json").find(R"("keys":{"0123456789abcdef/p1/t1":"n:16:36"})"), std::string::npos);

  // Asked again: the same key, nothing saved.
  fs::remove(dir_.path() / "settings.json");
  EXPECT_EQ(assign_midi_key(*engine, "0123456789abcdef", "p1", "t1"), "n:16:36");
  EXPECT_FALSE(fs::exists(dir_.path() / "settings.json"));

  // A new target saves the whole map, so the file removed above comes back with both keys, and the
  // restarted engine finds them.
  EXPECT_EQ(assign_midi_key(*engine, "0123456789abcdef", "p1/w1", "t1"), "n:16:37");
  auto restarted = start();
  EXPECT_EQ(assign_midi_key(*restarted, "0123456789abcdef", "p1", "t1"), "n:16:36");
  EXPECT_EQ(assign_midi_key(*restarted, "0123456789abcdef", "p1/w1", "t1"), "n:16:37");
  EXPECT_EQ(assign_midi_key(*restarted, "0123456789abcdef", "p2", "t1"), "n:16:38");
}

TEST_F(MidiKeys, Allocation) {
  auto engine = start();
  fill(*engine, {"n:16:36", "n:16:37"});
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:16:38");

  // Built with default settings, not those saved in the folder, so the key assigned above is free
  // again.
  engine = test::make_engine(dir_.path());
  std::vector<std::string> ch16;
  // Takes all 92 keys of channel 16, notes 36 to 127. The next candidate is note 0 of channel 15:
  // the lower bound of 36 holds for channel 16 only.
  for (int n = 36; n < 128; ++n) ch16.push_back(midi_key_text(16, static_cast<std::uint8_t>(n)));
  fill(*engine, ch16);
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:15:0");

  // Only the exact text counts as taken.
  engine = test::make_engine(dir_.path());
  fill(*engine, {"n:16:036", "n:16:0"});
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:16:36");
}

TEST_F(MidiKeys, OverflowWhenEveryCandidateIsTaken) {
  auto engine = test::make_engine(dir_.path());
  std::vector<std::string> all;
  // The counter i gives channel 16 - i / 128 and note i % 128. From 36 to 2047 that makes 2048 -
  // 36 = 2012 keys; the last, i = 2047, is channel 16 - 15 = 1 with note 127.
  for (unsigned i = 36; i < 2048; ++i)
    all.push_back(midi_key_text(static_cast<std::uint8_t>(16 - std::min(i / 128, 15u)), static_cast<std::uint8_t>(i % 128)));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 2012u);
  EXPECT_EQ(all.back(), "n:1:127");
  fill(*engine, all);
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t1"), "n:16:0");
  // A second target gets the same overflow key. Neither is recorded, so the map keeps its 2012
  // entries and no file is written.
  EXPECT_EQ(assign_midi_key(*engine, "s", "p1", "t2"), "n:16:0");
  EXPECT_EQ(engine->settings.copy().keys.size(), 2012u);
  EXPECT_FALSE(fs::exists(dir_.path() / "settings.json"));
}

// Finding a free key and recording it must be one step under the settings lock; otherwise two
// threads could pick the same key.
TEST_F(MidiKeys, ConcurrentAssignmentsNeverShareAKey) {
  auto engine = start();
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> got(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread fills only its own list, so the lists need no lock. The 4 x 40 = 160 targets
      // use up the 92 keys of channel 16 and go on into channel 15.
      for (int i = 0; i < 40; ++i)
        got[static_cast<std::size_t>(t)].push_back(
            assign_midi_key(*engine, "s", "p" + std::to_string(t), "t" + std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& list : got) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), 160u);
  // The file holds the final map: every save wrote one consistent record.
  EXPECT_EQ(load_start_settings(dir_.path()).keys, engine->settings.copy().keys);
}

// Every key the allocation can give, in its order: the entry at position p belongs to i = p + 36.
std::vector<std::string> all_candidates() {
  std::vector<std::string> all;
  for (unsigned i = 36; i < 2048; ++i)
    all.push_back(midi_key_text(static_cast<std::uint8_t>(16 - std::min(i / 128, 15u)), static_cast<std::uint8_t>(i % 128)));
  return all;
}

// Builds song s with one pad, p1, whose targets t1, t2 and so on carry the given keys in order;
// their identities are s/p1/t1, s/p1/t2 and so on.
SongDoc doc_with_keys(const std::vector<std::string>& keys) {
  SongDoc doc;
  doc.hash = "s";
  Pad pad;
  pad.id = "p1";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Target t;
    t.id = "t" + std::to_string(i + 1);
    t.kind = "midi";
    t.key = keys[i];
    pad.targets.push_back(t);
  }
  doc.pads.push_back(pad);
  return doc;
}

// Reads only the first pad, the one doc_with_keys fills.
std::vector<std::string> keys_of(const SongDoc& doc) {
  std::vector<std::string> out;
  for (const Target& t : doc.pads[0].targets) out.push_back(t.key);
  return out;
}

// A key that another identity holds and the overflow key are not taken over:
// their targets get free keys; a free valid key is recorded as it is.
TEST_F(MidiKeys, KeyingADocumentTakesOverWhatIsFreeAndAllocatesTheRest) {
  auto engine = start();
  fill(*engine, {"n:16:36", "n:16:37"});
  // With 36 and 37 held elsewhere, t1 may not keep 37 and gets 38, and t2 gives up the overflow
  // key for 39. t3 keeps n:15:5, which is free. t4 has no key and t5 one that does not parse, so
  // they get 40 and 41.
  SongDoc doc = doc_with_keys({"n:16:37", "n:16:0", "n:15:5", "", "n:16:5x"});
  const DocKeying keying = key_doc_targets(*engine, doc);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"n:16:38", "n:16:39", "n:15:5", "n:16:40", "n:16:41"}));
  EXPECT_TRUE(keying.map_changed);
  EXPECT_EQ(keying.overflow_targets, 0u);
  const auto map = engine->settings.copy().keys;
  EXPECT_EQ(map.at("s/p1/t3"), "n:15:5");
  // The two entries filled in before plus the five targets.
  EXPECT_EQ(map.size(), 7u);

  // Keyed again: nothing changes.
  SongDoc again = doc;
  // The targets already hold their recorded keys, so a repeated pass must change neither the map
  // nor the document.
  EXPECT_FALSE(key_doc_targets(*engine, again).map_changed);
  EXPECT_EQ(again, doc);
}

// Targets left with the overflow key are counted, and get a key of their own
// as soon as one is free again.
TEST_F(MidiKeys, OverflowTargetsGetAKeyOnceOneIsFree) {
  auto engine = start();
  const std::vector<std::string> all = all_candidates();
  fill(*engine, all);
  SongDoc doc = doc_with_keys({"", "", ""});
  DocKeying keying = key_doc_targets(*engine, doc);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"n:16:0", "n:16:0", "n:16:0"}));
  EXPECT_EQ(keying.overflow_targets, 3u);
  EXPECT_FALSE(keying.map_changed);

  // Position 100 is i = 136: channel 16 - 136 / 128 = 15, note 136 % 128 = 8.
  engine->settings.with([](Settings& s) { s.keys.erase("other/p/100"); });  // n:15:8 comes back
  keying = key_doc_targets(*engine, doc);
  // Targets are served in document order, so the single free key goes to t1 and the other two stay
  // on the overflow key.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"n:15:8", "n:16:0", "n:16:0"}));
  EXPECT_EQ(keying.overflow_targets, 2u);
  EXPECT_TRUE(keying.map_changed);
  // 2011 entries after the erase plus the one for t1; the two overflow targets add none.
  EXPECT_EQ(engine->settings.copy().keys.size(), 2012u);
}

// What the songs folder holds decides which keys stay: a target of a stored
// document (also a removed song's, whose document stays), and every key of a
// song with a file that does not read, other than a write's temporary; the
// rest come back to the allocation.
TEST(KeySweep, KeepsWhatStoredSongsHold) {
  TempDir dir;
  const std::string a(16, 'a'), b(16, 'b'), c(16, 'c'), d(16, 'd');
  // Gaps in a document count as the ids they stand for: p2 without targets still holds p2/t1, the
  // target with an empty id in p3 holds p3/t1, and the swap with an empty id holds p3/w1/x.
  dir.write("songs/" + a + ".json", R"({"hash":")" + a + R"(","name":"A","path":"","pads":[
      {"id":"p1","targets":[{"id":"t1","kind":"midi","key":"n:16:36"}],
       "swaps":[{"id":"w1","targets":[{"id":"t1","kind":"midi","key":"n:16:37"}]}]},
      {"id":"p2","targets":[]},
      {"id":"p3","targets":[{"id":"","kind":"midi"}],"swaps":[{"id":"","targets":[{"id":"x","kind":"midi"}]}]}]})");
  // Cut off in the middle, so its targets cannot be known and every key of this song must stay.
  dir.write("songs/" + b + ".json", R"({"hash":)");
  // A damaged document set aside under another name protects its song's keys in the same way.
  dir.write("songs/" + c + ".json.bad-1700000000", "{");
  // Temporaries of writes whose process may not be gone yet (pid 1 is never
  // gone): neither a document nor a damaged one, they keep no key.
  dir.write("songs/" + a + ".tmp1-7", "{");
  dir.write("songs/" + d + ".tmp1-8", R"({"hash":")" + d + R"(","name":"D","path":"","pads":[
      {"id":"p1","targets":[{"id":"t1","kind":"midi","key":"n:16:45"}]}]})");
  const std::map<std::string, std::string> before{
      {a + "/p1/t1", "n:16:36"}, {a + "/p1/w1/t1", "n:16:37"}, {a + "/p2/t1", "n:16:38"},
      {a + "/p3/t1", "n:16:39"}, {a + "/p3/w1/x", "n:16:40"},  {a + "/p1/t2", "n:16:41"},
      {a + "/p9/t1", "n:16:42"}, {b + "/p1/t1", "n:16:43"},    {c + "/p1/t1", "n:16:44"},
      {d + "/p1/t1", "n:16:45"}};
  std::map<std::string, std::string> keys = before;
  // Three of the ten entries go: two targets that song a's document does not have, and the one of
  // song d, which has only a temporary file.
  EXPECT_EQ(sweep_unheld_keys(dir.path(), keys), 3u);
  std::map<std::string, std::string> kept = before;
  for (const std::string& gone : {a + "/p1/t2", a + "/p9/t1", d + "/p1/t1"}) kept.erase(gone);
  EXPECT_EQ(keys, kept);
}

// A missing folder and one that cannot be listed must be told apart: the first means there are no
// songs, while taking the second for that would throw away keys still in use.
TEST(KeySweep, FolderCases) {
  const std::map<std::string, std::string> before{{std::string(16, 'a') + "/p1/t1", "n:16:36"}};
  struct Case {
    const char* what;
    bool songs_is_file;
    bool songs_exists;
    std::size_t kept;
  } cases[] = {
      {"no songs folder: no song holds a key", false, false, 0},
      {"a songs folder that cannot be listed keeps every key", true, true, 1},
      {"an empty songs folder", false, true, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A plain file in the folder's place makes the path exist but impossible to list.
    if (c.songs_is_file) dir.write("songs", "not a folder");
    else if (c.songs_exists) fs::create_directories(dir.path() / "songs");
    std::map<std::string, std::string> keys = before;
    sweep_unheld_keys(dir.path(), keys);
    EXPECT_EQ(keys.size(), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace tavrik
