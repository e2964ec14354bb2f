// The key map after a damaged settings file, with two stored songs; keys that
// come back at a start, and the overflow key said in the save's answer.
#include <algorithm>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_support.h"
#include "json/json.h"
#include "engine/midi_keys.h"
#include "model/song_id.h"

namespace fs = std::filesystem;
using tavrik::json::Value;
using tavrik::test::parse_json;
using tavrik::test::text;

namespace {

using Keys = std::vector<std::string>;

// Two stored songs whose keys the lost key map no longer knows.
class KeysAfterDamagedSettings : public tavrik::test::CommandsRunning {
 protected:
  void before_start() override {
    tavrik::test::write_file(data / "settings.json", R"({"version":2,"keys":)");
    a = stored_song("a.wav", 1.0, R"([{"id":"p1","targets":[{"id":"t1","kind":"midi","key":"n:16:36"}]}])");
    b = stored_song("b.wav", 1.5, R"([{"id":"p1","targets":[{"id":"t1","kind":"midi","key":"n:16:37"}]},
                                      {"id":"p2","targets":[{"id":"t1","kind":"midi","key":"n:16:36"}]}])");
  }
  std::string stored_song(const std::string& name, double seconds, const std::string& pads) {
    const std::string bytes = tavrik::test::read_file(track(name, 22050, seconds));
    const std::string id =
        tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    tavrik::test::write_file(data / "songs" / (id + ".json"),
                             R"({"hash":")" + id + R"(","name":")" + name + R"(","path":")" +
                                 (root / "music" / name).string() + R"(","pads":)" + pads + "}");
    return id;
  }
  // The MIDI keys of a song's targets, pad by pad; "?" for a target without one.
  std::vector<std::string> doc_keys(const std::string& id) {
    std::vector<std::string> out;
    const Value doc = doc_of(id);
    const Value* pads = doc.get("pads");
    if (!pads || !pads->is_array()) {
      ADD_FAILURE() << "no pads in " << text(doc);
      return out;
    }
    for (const Value& pad : pads->as_array()) {
      const Value* targets = pad.get("targets");
      if (!targets || !targets->is_array()) continue;
      for (const Value& t : targets->as_array()) {
        const Value* key = t.get("key");
        out.push_back(key && key->is_string() ? key->as_string() : "?");
      }
    }
    return out;
  }
  std::string a, b;
};

TEST_F(KeysAfterDamagedSettings, RegisteredSongsKeepTheirKeysAndNewTargetsGetOthers) {
  ready(a);
  ready(b);
  // Whichever song came first keeps n:16:36; the other holder got a fresh key.
  Keys all = doc_keys(a);
  for (const std::string& k : doc_keys(b)) all.push_back(k);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::count(all.begin(), all.end(), "n:16:36"), 1) << ::testing::PrintToString(all);
  EXPECT_EQ(std::count(all.begin(), all.end(), "n:16:37"), 1) << ::testing::PrintToString(all);
  Keys sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << ::testing::PrintToString(all);
  for (const std::string& k : all) EXPECT_TRUE(tavrik::parse_midi_key(k)) << k;

  // The map holds the three keys and was saved.
  const Value state = call("get_state", tavrik::json::Object{});
  const Value* map = state.get("settings") ? state.get("settings")->get("keys") : nullptr;
  ASSERT_TRUE(map && map->is_object()) << text(state);
  Keys mapped;
  for (const auto& [identity, key] : map->as_object()) mapped.push_back(key.as_string());
  std::sort(mapped.begin(), mapped.end());
  EXPECT_EQ(mapped, sorted);
  const Value stored = parse_json(tavrik::test::read_file(data / "settings.json"));
  ASSERT_TRUE(stored.get("keys")) << text(stored);
  EXPECT_EQ(text(*stored.get("keys")), text(*map));

  // A new target of a loaded song gets a key that no loaded song holds.
  Value doc = doc_of(a);
  doc.as_object().set("pads", parse_json(R"([{"id":"p1","targets":[{"id":"t1","kind":"midi"}]},
                                             {"id":"p2","targets":[{"id":"t1","kind":"midi"}]}])"));
  const Value saved = save(doc);
  ASSERT_TRUE(saved.get("ok") && saved.get("ok")->as_bool()) << text(saved);
  Keys now = doc_keys(a);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], all[0]);  // the same target keeps its key
  EXPECT_EQ(std::count(all.begin(), all.end(), now[1]), 0) << now[1];
  EXPECT_TRUE(tavrik::parse_midi_key(now[1])) << now[1];
}

// A running program on one data folder that a test starts again.
class KeysOverEdits : public tavrik::test::CommandsRunning {
 protected:
  // `doc` with `pads` pads p1, p2, … of `targets` MIDI targets each, whose ids
  // carry `round`: new targets, as the page gives every new target a new id.
  Value remade(Value doc, int pads, int targets, const std::string& round) {
    tavrik::json::Array list;
    for (int i = 0; i < pads; ++i) {
      tavrik::json::Array ts;
      for (int k = 0; k < targets; ++k)
        ts.push_back(tavrik::json::Object{{"id", round + "t" + std::to_string(k)}, {"kind", "midi"}});
      list.push_back(tavrik::json::Object{{"id", "p" + std::to_string(i + 1)}, {"targets", std::move(ts)}});
    }
    doc.as_object().set("pads", Value(std::move(list)));
    return doc;
  }
  Keys doc_keys(const std::string& id) {
    Keys out;
    const Value doc = doc_of(id);
    for (const Value& pad : doc.get("pads")->as_array())
      for (const Value& t : pad.get("targets")->as_array()) out.push_back(t.get("key")->as_string());
    return out;
  }
  std::size_t map_size() {
    const Value state = call("get_state", tavrik::json::Object{});
    return state.get("settings")->get("keys")->as_object().size();
  }
  // The answer's count of targets sharing the overflow key.
  static double shared(const Value& answer) {
    const Value* n = answer.get("overflowKeyTargets");
    EXPECT_TRUE(answer.get("ok") && answer.get("ok")->as_bool() && n && n->is_number()) << text(answer);
    return n && n->is_number() ? n->to_f64() : -1.0;
  }
};

std::vector<std::string> first_candidates(std::size_t n) {
  std::vector<std::string> out;
  for (unsigned i = 36; out.size() < n; ++i)
    out.push_back("n:" + std::to_string(16 - std::min(i / 128, 15u)) + ":" + std::to_string(i % 128));
  return out;
}

// Re-making a song's 400 pads with new targets used the keys up; the next
// start gives back the keys that no stored document holds, the stored song's
// targets leave the overflow key, and further edits get keys of their own.
TEST_F(KeysOverEdits, KeysOfReplacedTargetsComeBackAtTheNextStart) {
  const std::string id = open(track("a.wav", 22050, 1.0));
  ready(id);
  const Value doc = doc_of(id);
  ASSERT_EQ(map_size(), 16u);  // the default pads
  const double shared_by_round[] = {0, 0, 0, 0, 4, 400};
  for (int round = 0; round < 6; ++round)
    EXPECT_EQ(shared(save(remade(doc, 400, 1, "r" + std::to_string(round)))), shared_by_round[round]) << round;
  EXPECT_EQ(map_size(), 2012u);
  EXPECT_EQ(doc_keys(id), Keys(400, "n:16:0"));
  ASSERT_TRUE(p.wait_err("MIDI keys have run out: 400 targets of song " + id + " send the shared key n:16:0")) << p.err;

  restart();
  ASSERT_TRUE(p.wait_err("[Tavrik] 2012 MIDI keys that no stored song holds are free again\n")) << p.err;
  ready(id);
  Keys now = doc_keys(id);
  std::sort(now.begin(), now.end());
  Keys want = first_candidates(400);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(now, want);
  EXPECT_EQ(map_size(), 400u);
  EXPECT_EQ(shared(save(remade(doc, 400, 1, "r6"))), 0);
  EXPECT_EQ(map_size(), 800u);
}

// A removed song's document stays, and so do its keys: opened again after a
// start, its targets have the keys they had.
TEST_F(KeysOverEdits, ARemovedSongKeepsItsKeysOverAStart) {
  const std::filesystem::path a = track("a.wav", 22050, 1.0);
  const std::string id = open(a);
  ready(id);
  const Keys before = doc_keys(id);
  EXPECT_EQ(text(call("remove_song", tavrik::json::Object{{"hash", id}})), R"({"ok":true})");
  restart();
  EXPECT_EQ(map_size(), 16u);
  EXPECT_EQ(open(a), id);
  ready(id);
  EXPECT_EQ(doc_keys(id), before);
}

// A song of 512 pads with 8 MIDI targets each is inside the document bounds
// but needs more keys than there are: the answer says how many targets of the
// library share the overflow key, and a new pad of another song adds to them.
TEST_F(KeysOverEdits, TheSaveSaysHowManyTargetsShareTheOverflowKey) {
  const std::string a = open(track("a.wav", 22050, 1.0));
  const std::string b = open(track("b.wav", 22050, 1.5));
  ready(a);
  ready(b);
  // 32 keys of the default pads, 16 of them kept by a's pads p1 to p16 (target "t1").
  Value big = remade(doc_of(a), 512, 8, "x");
  for (Value& pad : big.as_object().find("pads")->as_array())
    pad.as_object().find("targets")->as_array()[0].as_object().set("id", "t1");
  EXPECT_EQ(shared(save(big)), 4096 - (2012 - 32) - 16);
  const Keys keys = doc_keys(a);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "n:16:0"), 2100);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 4096u - 2100u + 1u);

  Value more = doc_of(b);
  more.as_object().find("pads")->as_array().push_back(
      parse_json(R"({"id":"p17","targets":[{"id":"new","kind":"midi"}]})"));
  EXPECT_EQ(shared(save(more)), 2101);
}

}  // namespace
