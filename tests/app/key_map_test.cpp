// The key map after a damaged settings file, with two stored songs.
#include <algorithm>
#include <filesystem>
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

}  // namespace
