/*
 * Checks how settings pass between the Settings struct, its stored JSON line, a generic JSON value
 * and a file on disk. The readers fill missing members with defaults and refuse wrong types with
 * exact messages, migration brings older versions up to 2, and a patch yields changed settings or
 * the current ones untouched. The tests of writing a file pass a callback in place of disk access,
 * while loading works on real files in a temporary directory. The default line below is the common
 * yardstick for writing and reading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/settings.h"
#include "support/temp_dir.h"

namespace tavrik {
namespace {

// Members stand in the order of writing, which differs from the sorted order of the value form.
// The array form is read by these positions too: [2,"en"] sets version and lang and leaves the
// rest at their defaults.
constexpr std::string_view kDefaultLine =
    R"({"version":2,"lang":"vi","arm":true,"when":"rec","liveOsc":true,"latencyMs":0.0,"midiOut":true,)"
    R"("midiPort":"","resolume":{"host":"127.0.0.1","restPort":8080,"oscPort":7000,"oscFromTc":true},)"
    R"("bpmSync":{"on":false,"everyBars":4},"keys":{},"lastSong":"","showLanes":["kick","snare","clap","hat"],)"
    R"("previewFire":false,"previewOsc":true,"previewClick":true,"listenPads":true})";

// A text that does not parse fails the test but still yields a null value, so the caller goes on
// without reading from a failed result.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return v ? *v : json::Value();
}

TEST(Settings, DefaultsAreWrittenAsTheStoredLine) {
  EXPECT_EQ(*write_settings_json(default_settings()), kDefaultLine);
  for (std::string_view empty : {"{}", "[]"}) EXPECT_EQ(*read_settings_text(empty), default_settings()) << empty;

  std::string sub;
  // The flag is shared by the writers in turn: true means that no comma is due yet. The first call
  // clears it, so the second puts a comma before its member.
  bool first = true;
  write_resolume_cfg_json(sub, first, ResolumeCfg{});
  write_bpm_sync_json(sub, first, BpmSync{});
  EXPECT_EQ(sub, R"("resolume":{"host":"127.0.0.1","restPort":8080,"oscPort":7000,"oscFromTc":true},)"
                 R"("bpmSync":{"on":false,"everyBars":4})");
}

TEST(Settings, ValueFormKeepsKeysInByteOrder) {
  std::vector<std::string> keys;
  json::Value v = settings_to_value(default_settings());
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"arm", "bpmSync", "keys", "lang", "lastSong", "latencyMs", "listenPads",
                                            "liveOsc", "midiOut", "midiPort", "previewClick", "previewFire",
                                            "previewOsc", "resolume", "showLanes", "version", "when"}));
  EXPECT_EQ(json::to_text(*v.get("resolume")), R"({"host":"127.0.0.1","oscFromTc":true,"oscPort":7000,"restPort":8080})");
  EXPECT_EQ(json::to_text(*v.get("bpmSync")), R"({"everyBars":4,"on":false})");
  EXPECT_EQ(*read_settings_value(v), default_settings());
}

// Text readings: the input, and the error text or, for a success, what
// differs from the defaults as the written line.
struct TextCase {
  std::string_view text;
  std::string_view error;  // empty: reads
  std::string_view written = {};
};

TEST(Settings, TextReadings) {
  Settings en = default_settings();
  en.lang = "en";
  const std::string en_line = *write_settings_json(en);
  // For a wrong type or value, the column is that of the last character of the refused token: in
  // {"arm":"true"} the string fills columns 8 to 13, so 13 is reported. Key names are
  // case-sensitive and unknown ones are skipped, which is why Lang leaves the defaults. The last
  // row has 18 elements for 17 members, and the extra 0 stands at column 71.
  const TextCase cases[] = {
      {R"({"lang":"vi","lang":"en"})", "duplicate field `lang` at line 1 column 19"},
      {R"({"Lang":"en"})", "", kDefaultLine},
      {R"({"lang":"en"})", "", en_line},
      {R"([2,"en"])", "", en_line},
      {R"({"arm":1})", "invalid type: integer `1`, expected a boolean at line 1 column 8"},
      {R"({"arm":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 13"},
      {R"({"arm":null})", "invalid type: null, expected a boolean at line 1 column 11"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"resolume":{"restPort":65536}})", "invalid value: integer `65536`, expected u16 at line 1 column 29"},
      {R"({"resolume":{"restPort":8080.0}})", "invalid type: floating point `8080.0`, expected u16 at line 1 column 30"},
      {R"({"resolume":null})", "invalid type: null, expected struct ResolumeCfg at line 1 column 16"},
      {R"({"bpmSync":true})", "invalid type: boolean `true`, expected struct BpmSync at line 1 column 15"},
      {R"({"bpmSync":{"everyBars":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"when":"REC"})", "unknown variant `REC`, expected `rec` or `play` at line 1 column 13"},
      {R"({"latencyMs":1e400})", "number out of range at line 1 column 18"},
      {"[2,\"vi\",true,\"rec\",true,0,true,\"\",{},{},{},\"\",[],false,true,true,true,0]",
       "trailing characters at line 1 column 71"},
  };
  for (const auto& c : cases) {
    auto r = read_settings_text(c.text);
    if (c.error.empty()) {
      // This has to end the test on failure, as the next line reads the result.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*write_settings_json(*r), c.written) << c.text;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(Settings, SubRecordsAndMembers) {
  // A short array fills the first members, so oscPort and oscFromTc keep 7000 and true. A variant
  // may also be given as a map with one key and null as its content. A repeated key inside keys is
  // allowed and the later one wins, "n:1:3" here, whereas a repeated settings member such as lang
  // is an error. The reader accepts an everyBars of 0 unchanged.
  auto r = read_settings_text(R"({"resolume":["10.0.0.2",9000],"bpmSync":{"everyBars":0},"when":{"play":null},)"
                              R"("keys":{"a":"n:1:2","a":"n:1:3","0":"n:2:1"},"latencyMs":5})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->resolume, (ResolumeCfg{"10.0.0.2", 9000, 7000, true}));
  EXPECT_EQ(r->bpmSync.everyBars, 0u);
  EXPECT_EQ(r->when, ArmWhen::Play);
  EXPECT_EQ(r->latencyMs, 5.0);
  EXPECT_EQ(r->keys, (std::map<std::string, std::string>{{"0", "n:2:1"}, {"a", "n:1:3"}}));
  std::string keys;
  bool first = true;
  write_keys_json(keys, first, r->keys);
  EXPECT_EQ(keys, R"("keys":{"0":"n:2:1","a":"n:1:3"})");

  // Value forms of the enumeration and the over-long array.
  EXPECT_EQ(read_arm_when_value(parsed(R"({"rec":1})")).error(), "invalid type: integer `1`, expected unit");
  // Value readers have no text to point at, so their messages carry no line or column.
  EXPECT_EQ(read_arm_when_value(parsed("{}")).error(), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_arm_when_value(parsed("5")).error(), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(arm_when_variant_id("play"), ArmWhen::Play);
  EXPECT_EQ(arm_when_variant_id("Play"), std::nullopt);
  // The value form reports the whole length, 18, where the text form reports the place of the
  // first extra element.
  EXPECT_EQ(read_settings_value(parsed("[2,\"vi\",true,\"rec\",true,0,true,\"\",{},{},{},\"\",[],false,true,true,true,0]"))
                .error(),
            "invalid length 18, expected fewer elements in array");
  // Ids count from 0 in the order of the stored line, so the last of the 17 members has 16.
  EXPECT_EQ(settings_field_id("listenPads"), 16u);
  EXPECT_EQ(settings_field_id("Lang"), std::nullopt);
}

TEST(Settings, Migration) {
  struct Case {
    std::uint32_t version;
    std::vector<std::string> lanes, expected;
  };
  // Below version 2, clap is inserted right after the first snare, unless the list already has
  // clap or has no snare: snare, kick, snare becomes snare, clap, kick, snare. From version 2 on
  // the list stays as it is, even without clap.
  const Case cases[] = {
      {1, {"kick", "snare", "hat"}, {"kick", "snare", "clap", "hat"}},
      {0, {"snare", "kick", "snare"}, {"snare", "clap", "kick", "snare"}},
      {1, {"snare", "clap"}, {"snare", "clap"}},
      {1, {"kick"}, {"kick"}},
      {1, {}, {}},
      {2, {"kick", "snare"}, {"kick", "snare"}},
      {7, {"snare"}, {"snare"}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.version = c.version;
    s.showLanes = c.lanes;
    migrate_settings(s);
    EXPECT_EQ(s.showLanes, c.expected) << c.version;
    // The version is raised to 2 but not lowered, so 7 stays 7.
    EXPECT_EQ(s.version, std::max<std::uint32_t>(c.version, 2));
  }
}

TEST(Settings, Patches) {
  Settings current;
  current.keys = {{"h/p1/t1", "n:1:60"}};
  current.resolume = {"10.0.0.9", 1234, 4321, false};
  struct Case {
    std::string_view patch;
    void (*expect)(Settings&);  // turns `current` into the expected result
  };
  // A patch that does not read is dropped whole: the bad when in the last row also discards its
  // valid lang. Members are replaced, not merged, so a resolume with just a host gets port 8080
  // from the defaults and not 1234 from the current settings. An empty keys leaves the stored keys
  // in place, an array has no effect although the settings reader takes one, and a patched version
  // 1 is not migrated.
  const Case cases[] = {
      {R"({"arm":false})", [](Settings& s) { s.arm = false; }},
      {R"({"arm":"no"})", [](Settings&) {}},
      {R"({"keys":{}})", [](Settings&) {}},
      {R"({"version":1})", [](Settings& s) { s.version = 1; }},
      {R"({"resolume":{"host":"192.168.1.5"}})", [](Settings& s) { s.resolume = {"192.168.1.5", 8080, 7000, true}; }},
      {R"({"latencyMs":5,"unknown":[1]})", [](Settings& s) { s.latencyMs = 5.0; }},
      {R"({"latencyMs":-12.5})", [](Settings& s) { s.latencyMs = -12.5; }},
      {R"([false])", [](Settings&) {}},
      {R"({"lang":"en","when":"never"})", [](Settings&) {}},
  };
  for (const auto& c : cases) {
    Settings expected = current;
    c.expect(expected);
    EXPECT_EQ(apply_settings_patch(current, parsed(c.patch)), expected) << c.patch;
  }
  // The integer 5 becomes a double in the settings, and is written with a fraction.
  Settings five = apply_settings_patch(current, parsed(R"({"latencyMs":5})"));
  EXPECT_NE(write_settings_json(five)->find(R"("latencyMs":5.0)"), std::string::npos);
}

TEST(Settings, NoNonFiniteValueIsStored) {
  // A value built in memory (not parsed) may hold an infinity: the reader refuses it.
  json::Value v = settings_to_value(default_settings());
  v.as_object().set("latencyMs", json::Value(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(read_settings_value(v).error(), "invalid value: floating point `inf`, expected f64");

  Settings bad;
  // JSON has no form for NaN, so the writer returns an error instead of a text, and writing the
  // file must stop before the callback is reached.
  bad.latencyMs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(write_settings_json(bad).ok());
  testing::internal::CaptureStderr();
  int calls = 0;
  auto err = write_settings_file("/x/settings.json", bad, [&](const std::filesystem::path&, std::string_view) {
    ++calls;
    return std::optional<std::string>();
  });
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.has_value());
  EXPECT_EQ(calls, 0);  // nothing written over the old file
  // Searching backwards from position 0 can match just at the very start, so this tests the prefix
  // and leaves the reason after it open.
  EXPECT_EQ(log.rfind("[Tavrik] could not write settings file /x/settings.json: ", 0), 0u) << log;
}

TEST(SettingsFile, WriteFailureIsReported) {
  testing::internal::CaptureStderr();
  // The callback returns an error text, or nothing on success. The text must reach both the caller
  // and the log, after the path.
  auto err = write_settings_file("/x/settings.json", default_settings(),
                                 [](const std::filesystem::path&, std::string_view) {
                                   return std::optional<std::string>("rename failed");
                                 });
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "rename failed");
  EXPECT_EQ(log, "[Tavrik] could not write settings file /x/settings.json: rename failed\n");

  std::string stored;
  EXPECT_FALSE(write_settings_file("/x/settings.json", default_settings(),
                                   [&](const std::filesystem::path&, std::string_view bytes) {
                                     // The bytes are copied because a view does not keep its text
                                     // alive after the call.
                                     stored = bytes;
                                     return std::optional<std::string>();
                                   }));
  EXPECT_EQ(stored, kDefaultLine);
}

TEST(SettingsFile, LoadingDefaultsMigratesAndSetsDamagedFilesAside) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";

  // No file: defaults, nothing created.
  EXPECT_EQ(load_settings_file(path), default_settings());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(read_settings_json(path).has_value());

  // Loading runs the migration, which must leave unrelated members such as keys alone.
  dir.write("settings.json", R"({"version":1,"showLanes":["kick","snare","hat"],"keys":{"h/p1/t1":"n:1:60"}})");
  Settings s = load_settings_file(path);
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.showLanes, (std::vector<std::string>{"kick", "snare", "clap", "hat"}));
  EXPECT_EQ(s.keys.at("h/p1/t1"), "n:1:60");

  // Valid JSON can count as damaged too, as null and the wrong type for arm show. The defaults are
  // returned and the file is renamed with its bytes unchanged, so its content can still be
  // recovered by hand.
  for (std::string_view damaged : {"", "null", "{\"arm\":\"yes\"}", "{\"lang\":\"en\",\"lang\":\"vi\"}", "{"}) {
    dir.write("settings.json", damaged);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings_file(path), default_settings()) << damaged;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(path)) << damaged;
    auto aside = dir.files_starting("settings.json.bad-");
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(dir.read(aside[0]), damaged);
    EXPECT_NE(log.find("[Tavrik] settings file " + path.string() + " does not read; kept as " +
                       (dir.path() / aside[0]).string()),
              std::string::npos)
        << log;
    // Removed so that the next round again finds exactly one file set aside.
    std::filesystem::remove(dir.path() / aside[0]);
  }
}

}  // namespace
}  // namespace tavrik
