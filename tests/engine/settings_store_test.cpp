/*
 * Checks how the settings record travels between settings.json, the running engine and the patches
 * sent to it. The tests put a file into a temporary directory, load it with load_start_settings,
 * hand the result to an engine and then compare both the memory and the file after save_settings
 * or set_settings. Loading may migrate an older record or fall back to the defaults but writes
 * nothing, while a patch is saved at once and is undone if that fails. The last two tests cover
 * the path of the settings file and the choice of the data directory from environment variables.
 */
#include "engine/settings_store.h"

#include <system_error>

#include "startup/data_paths.h"
#include "support.h"

namespace tavrik {
namespace {

using test::FakeServices;
using test::parse_json;

// Compared byte for byte with a saved file, so key order, spacing and number form all count: the
// latency must read 0.0, not 0. A new settings field has to be added here at the place where it is
// written.
constexpr const char* kDefaultFile =
    R"({"version":2,"lang":"vi","arm":true,"when":"rec","liveOsc":true,"latencyMs":0.0,"midiOut":true,)"
    R"("midiPort":"","resolume":{"host":"127.0.0.1","restPort":8080,"oscPort":7000,"oscFromTc":true},)"
    R"("bpmSync":{"on":false,"everyBars":4},"keys":{},"lastSong":"","showLanes":["kick","snare","clap","hat"],)"
    R"("previewFire":false,"previewOsc":true,"previewClick":true,"listenPads":true})";

// Googletest builds a new fixture for each test, so every test starts with its own directory.
class SettingsStore : public test::WithFakeServices {
 protected:
  // Reads settings.json as it is at the moment of the call. A test that needs a certain file must
  // put it there first.
  std::shared_ptr<EngineState> start() { return test::make_engine(dir_.path(), load_start_settings(dir_.path())); }
  std::vector<std::string> lanes_after_loading(std::string_view file) {
    dir_.write("settings.json", file);
    return load_start_settings(dir_.path()).showLanes;
  }
  TempDir dir_;
};

TEST_F(SettingsStore, DefaultsOnAnEmptyDataDirectory) {
  Settings s = load_start_settings(dir_.path());
  EXPECT_EQ(s, default_settings());
  EXPECT_EQ(s.version, 2u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));
}

// Below version 2, "clap" is inserted right after the first "snare", so snare, hat, snare becomes
// snare, clap, hat, snare. The lanes stay as they are when clap is already there, when there is no
// exact lowercase "snare", or when the version is missing or 2 and above.
TEST_F(SettingsStore, MigrationOnLoading) {
  using Lanes = std::vector<std::string>;
  struct Case {
    const char* file;
    Lanes lanes;
  } cases[] = {
      {R"({"version":1,"showLanes":["kick","snare","hat"]})", {"kick", "snare", "clap", "hat"}},
      {R"({"version":1,"showLanes":["snare","clap"]})", {"snare", "clap"}},
      {R"({"version":0,"showLanes":["snare","hat","snare"]})", {"snare", "clap", "hat", "snare"}},
      {R"({"version":1,"showLanes":["kick","hat"]})", {"kick", "hat"}},
      {R"({"version":1,"showLanes":["hat","clap","snare"]})", {"hat", "clap", "snare"}},
      {R"({"version":1,"showLanes":["Snare"]})", {"Snare"}},
      {R"({"showLanes":["kick","snare","hat"]})", {"kick", "snare", "hat"}},
      {R"({"version":3,"showLanes":["kick","snare","hat"]})", {"kick", "snare", "hat"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lanes_after_loading(c.file), c.lanes) << c.file;

  dir_.write("settings.json", R"({"version":1,"lang":"en","showLanes":["kick","snare","hat"]})");
  Settings s = load_start_settings(dir_.path());
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.lang, "en");
  // Comparing the whole record shows that keys absent from the file take their defaults and that
  // the migrated lanes equal the default ones.
  Settings expect = default_settings();
  expect.lang = "en";
  EXPECT_EQ(s, expect);
  // Not written back until the next save.
  EXPECT_EQ(dir_.read("settings.json"), R"({"version":1,"lang":"en","showLanes":["kick","snare","hat"]})");
  // A version above the current one is kept, not lowered to 2.
  dir_.write("settings.json", R"({"version":7})");
  EXPECT_EQ(load_start_settings(dir_.path()).version, 7u);
}

TEST_F(SettingsStore, InvalidFileGivesTheDefaults) {
  // One bad part discards the whole file: the valid "lang":"en" beside a bad "when" is lost too.
  // The cases are an unknown word, a wrong type, a port above the 16-bit limit of 65535, a
  // repeated key, a top level that is no object, and text that is no JSON.
  for (const char* file : {R"({"when":"always","lang":"en"})", R"({"arm":"yes"})", R"({"resolume":{"oscPort":70000}})",
                           R"({"lang":"en","lang":"vi"})", "[1]", "not json"}) {
    dir_.write("settings.json", file);
    EXPECT_EQ(load_start_settings(dir_.path()), default_settings()) << file;
  }
}

TEST_F(SettingsStore, SaveWritesTheRecordThroughTheAtomicWrite) {
  auto engine = start();
  save_settings(*engine);
  EXPECT_EQ(dir_.read("settings.json"), kDefaultFile);
  // The settings file must be the only one left, so a temporary file that outlives the write fails
  // here.
  EXPECT_EQ(dir_.files_starting(""), std::vector<std::string>{"settings.json"});

  engine->settings.with([](Settings& s) {
    s.latencyMs = 12.5;
    // Inserted in reverse order on purpose: the file must list the keys sorted, a before b.
    s.keys["b/p1/t1"] = "n:16:37";
    s.keys["a/p1/t1"] = "n:16:36";
  });
  save_settings(*engine);
  std::string text = dir_.read("settings.json");
  EXPECT_NE(text.find(R"("latencyMs":12.5,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("keys":{"a/p1/t1":"n:16:36","b/p1/t1":"n:16:37"})"), std::string::npos) << text;
  EXPECT_EQ(load_start_settings(dir_.path()), engine->settings.copy());
}

TEST_F(SettingsStore, FailedSaveKeepsTheSettingsInMemory) {
  // A directory in the place of the file makes the write fail whatever rights the user has;
  // permission bits would not stop root.
  std::filesystem::create_directories(dir_.path() / "settings.json");
  auto engine = start();
  engine->settings.with([](Settings& s) { s.lang = "en"; });
  save_settings(*engine);
  EXPECT_EQ(engine->settings.copy().lang, "en");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "settings.json"));
}

// A patch that cannot be stored is refused with the system's words, and the
// settings in memory stay those of the file.
TEST_F(SettingsStore, PatchThatCannotBeSavedIsUndone) {
  auto engine = start();
  // This first patch must succeed, which also creates the settings.json removed next. Only then
  // does the later failure have a stored state to fall back to.
  ASSERT_TRUE(set_settings(*engine, parse_json(R"({"lang":"vi"})")));
  std::filesystem::remove(dir_.path() / "settings.json");
  std::filesystem::create_directories(dir_.path() / "settings.json");
  json::Result<json::Value> answer = set_settings(*engine, parse_json(R"({"lang":"en","latencyMs":40})"));
  ASSERT_FALSE(answer);
  // EISDIR is the system's error for writing to a path that is a directory.
  EXPECT_EQ(answer.error(), std::error_code(EISDIR, std::generic_category()).message());
  EXPECT_EQ(engine->settings.copy().lang, "vi");
  EXPECT_EQ(engine->settings.copy().latencyMs, default_settings().latencyMs);
}

TEST_F(SettingsStore, PatchRules) {
  auto engine = start();
  // Dereferences the result, so it is only for patches that are expected to be stored.
  auto patch = [&](std::string_view text) { return *set_settings(*engine, parse_json(text)); };

  // All four values differ from the defaults, so the next patch can show which ones fall back.
  json::Value answer = patch(R"({"resolume":{"host":"10.0.0.2","restPort":9000,"oscPort":7100,"oscFromTc":false}})");
  EXPECT_EQ(engine->settings.copy().resolume, (ResolumeCfg{"10.0.0.2", 9000, 7100, false}));
  // A nested object is replaced whole: missing keys take their defaults.
  answer = patch(R"({"resolume":{"host":"10.0.0.3"}})");
  EXPECT_EQ(engine->settings.copy().resolume, (ResolumeCfg{"10.0.0.3", 8080, 7000, true}));
  EXPECT_EQ(answer, settings_to_value(engine->settings.copy()));

  // Key bindings cannot be changed by a patch: the empty "keys" object leaves the one entry in
  // place.
  engine->settings.with([](Settings& s) { s.keys["x/p1/t1"] = "n:16:36"; });
  patch(R"({"keys":{}})");
  EXPECT_EQ(engine->settings.copy().keys.size(), 1u);

  Settings before = engine->settings.copy();
  // With the file removed, its presence after the patch proves that a save took place.
  std::filesystem::remove(dir_.path() / "settings.json");
  // The wrong type of "arm" rejects the whole patch, so the valid "lang" beside it is not taken
  // either.
  answer = patch(R"({"arm":"yes","lang":"en"})");
  EXPECT_EQ(engine->settings.copy(), before);
  EXPECT_EQ(answer, settings_to_value(before));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "settings.json"));  // saved all the same

  answer = patch(R"({"bogus":1,"lang":"en"})");
  EXPECT_EQ(answer.get("bogus"), nullptr);
  // 17 is the number of top-level keys in kDefaultFile; an unknown key must not add to it.
  EXPECT_EQ(answer.as_object().size(), 17u);
  EXPECT_EQ(dir_.read("settings.json").find("bogus"), std::string::npos);

  // Migration belongs to loading, so a patch can set the version back to 1 and it is stored that
  // way.
  patch(R"({"version":1})");
  EXPECT_EQ(engine->settings.copy().version, 1u);
  EXPECT_NE(dir_.read("settings.json").find(R"({"version":1,)"), std::string::npos);

  before = engine->settings.copy();
  patch(R"([1,2])");
  patch("null");
  EXPECT_EQ(engine->settings.copy(), before);
}

TEST_F(SettingsStore, FollowUpsOfAPatch) {
  auto engine = start();
  engine->state_changed = false;
  // The port already has this value. The MIDI output is reopened only on a real change, while the
  // rebuild and the push follow regardless.
  set_settings(*engine, parse_json(R"({"midiPort":""})"));
  EXPECT_EQ(FakeServices::midi_opens, 0);
  EXPECT_EQ(FakeServices::rebuilds, 1);
  EXPECT_EQ(FakeServices::pushes, 1);
  EXPECT_TRUE(engine->state_changed);

  set_settings(*engine, parse_json(R"({"midiOut":false})"));
  EXPECT_EQ(FakeServices::midi_opens, 1);
  set_settings(*engine, parse_json(R"({"midiPort":"Port A"})"));
  EXPECT_EQ(FakeServices::midi_opens, 2);
  // The port is named but unchanged, so the count of opens stays at 2 although another setting
  // changes.
  set_settings(*engine, parse_json(R"({"midiPort":"Port A","lang":"en"})"));
  EXPECT_EQ(FakeServices::midi_opens, 2);
  // A patch that does not read still rebuilds and pushes.
  set_settings(*engine, parse_json(R"({"midiPort":5})"));
  EXPECT_EQ(FakeServices::midi_opens, 2);
  // Five patches so far, one rebuild and one push for each.
  EXPECT_EQ(FakeServices::rebuilds, 5);
  EXPECT_EQ(FakeServices::pushes, 5);
}

TEST(DataPaths, FileNames) {
  EXPECT_EQ(settings_file_path("/d"), std::filesystem::path("/d/settings.json"));
}

TEST(DataPaths, DataDirectory) {
  // Copies the value, because the pointer from getenv may become invalid at the next setenv.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // A variable that was absent is unset again; setting it to an empty text would be a different
  // state.
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  };
  auto data = keep("TAVRIK_DATA_DIR"), xdg = keep("XDG_DATA_HOME"), home = keep("HOME");

  ::setenv("TAVRIK_DATA_DIR", "rel/dir ", 1);
  // The value is taken literally: a relative path is allowed and the trailing space is kept.
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("rel/dir "));
  ::setenv("TAVRIK_DATA_DIR", "", 1);
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path(""));
  ::setenv("TAVRIK_DATA_DIR", "\xff\xfe", 1);
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  // The bytes 0xff 0xfe are not valid UTF-8, so the variable is passed over and XDG_DATA_HOME
  // decides.
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/xdg/com.teamvyx.tavrik"));
  ::unsetenv("TAVRIK_DATA_DIR");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  // A relative XDG_DATA_HOME is ignored as if unset, which leaves the default below HOME.
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/home/u/.local/share/com.teamvyx.tavrik"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/home/u/.local/share/com.teamvyx.tavrik"));

  // The environment belongs to the whole process, so later tests would see the changes. The checks
  // above are all EXPECT, which do not return early, so these lines are reached.
  restore("TAVRIK_DATA_DIR", data);
  restore("XDG_DATA_HOME", xdg);
  restore("HOME", home);
}

}  // namespace
}  // namespace tavrik
