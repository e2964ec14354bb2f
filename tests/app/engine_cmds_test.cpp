// The status, fired log, presses, settings and preset commands, driven over
// POST /invoke on the running program.
#include <algorithm>
#include <filesystem>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands_support.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::json::Value;
using tavrik::test::parse_json;
using tavrik::test::text;

namespace {

// Runs commands against a live program and checks the JSON that comes back, either by member names
// or by its whole serialised text. `keys` returns names in the order the object yields them, so
// comparing with a `Keys` list fails on a missing, extra or moved member. Songs are opened and
// awaited with `ready` before their documents are edited and saved. Settings carry over from one
// step to the next within a test, so later expectations build on earlier patches.
std::vector<std::string> keys(const Value& o) {
  std::vector<std::string> out;
  for (const auto& [k, _] : o.as_object()) out.push_back(k);
  return out;
}

using Keys = std::vector<std::string>;

class EngineCommands : public tavrik::test::CommandsRunning {
 protected:
  Value state() { return call("get_state", tavrik::json::Object{}); }
  // `patch` is spliced in as raw JSON text, not as a quoted string, so a test can also send a
  // patch that is no object, such as `3` or `null`.
  Value settings(const std::string& patch) { return call("set_settings", parse_json(R"({"patch":)" + patch + "}")); }
  // Reads the disk anew on every call, so a caller that wants to compare before and after must
  // keep the earlier text.
  std::string settings_file() { return tavrik::test::read_file(data / "settings.json"); }
};

TEST_F(EngineCommands, GetStateAnswersTheSnapshot) {
  Value s = state();
  EXPECT_EQ(keys(s), (Keys{"clock", "fired", "firing", "link", "midi", "resolume", "schedule", "settings", "songs", "tc"}));
  EXPECT_EQ(keys(*s.get("clock")), (Keys{"folder", "fps", "jumps", "pos", "running", "src"}));
  EXPECT_EQ(keys(*s.get("link")), (Keys{"ageMs", "http", "linked", "sv", "svLoaded", "tcVer"}));
  EXPECT_EQ(keys(*s.get("midi")), (Keys{"error", "name", "on", "ports"}));
  EXPECT_EQ(text(*s.get("schedule")), R"({"events":0,"folder":null,"preview":false})");
  // Just the number of settings is pinned here; adding or removing one means changing this count.
  EXPECT_EQ(keys(*s.get("settings")).size(), 17u);
  EXPECT_EQ(s.get("fired")->as_uint(), 0u);
  EXPECT_EQ(s.get("firing")->as_bool(), false);
  EXPECT_TRUE(s.get("songs")->as_array().empty());

  // Songs come sorted by name, each with its pads' press counts.
  const std::string b = open(track("b.wav", 22050, 1.0));
  // Opened after b.wav, so the order of opening cannot pass for the order by name. The lengths
  // differ to give the two files different bytes, and so different song ids.
  const std::string a = open(track("a.wav", 22050, 1.5));
  ready(a);
  ready(b);
  s = state();
  const auto& songs = s.get("songs")->as_array();
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].get("hash")->as_string(), a);
  EXPECT_EQ(songs[1].get("hash")->as_string(), b);
  EXPECT_EQ(keys(songs[0]), (Keys{"bpm", "duration", "hash", "local", "name", "pads", "placed", "saveError", "status"}));
  EXPECT_EQ(songs[0].get("pads")->as_array().size(), 16u);
}

TEST_F(EngineCommands, GetLogAnswersTheRecordsAfterSince) {
  tavrik::test::OscSink sink;
  const std::string id = open(track("a.wav", 22050, 3.0));
  Value doc = *ready(id).get("doc");
  // Five manual presses within the first half second of a 3 s track, on one pad with one target,
  // give the five records expected below.
  doc.as_object().set("pads", parse_json(R"([{"id":"p1","name":"hits","color":"#ff7a1a","mode":"flash","flashMs":10,
      "rule":{"source":"manual","added":[0.1,0.2,0.3,0.4,0.5]},"targets":[{"id":"t1","kind":"osc","address":"/log",
      "host":"127.0.0.1","port":)" + std::to_string(sink.port) + "}]}]"));
  ASSERT_EQ(save(doc).get("ok")->as_bool(), true);
  // Saving a document with presses must not log anything; records come from playing.
  EXPECT_TRUE(call("get_log", parse_json(R"({"since":0})")).as_array().empty());

  call("preview_set", parse_json(R"({"hash":")" + id + R"(","playing":true,"t":0,"fire":true})"));
  // The fire-side worker appends after the send; wait until all five are in.
  Value all;
  // The deadline merely ends the wait. On a time-out the loop leaves with what it has, and the
  // size check below fails and prints it.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    all = call("get_log", parse_json(R"({"since":0})"));
    if (all.as_array().size() >= 5 || std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(10ms);
  }
  // Stops the preview before the filter checks, which rely on the log still holding the same five
  // records.
  call("preview_set", parse_json(R"({"hash":")" + id + R"(","playing":false,"t":1,"fire":true})"));
  const auto& log = all.as_array();
  ASSERT_EQ(log.size(), 5u) << text(all);
  std::vector<std::uint64_t> ms;
  for (const Value& r : log) {
    EXPECT_EQ(keys(r), (Keys{"color", "frame", "label", "lateMs", "live", "ms", "pad", "rec", "song", "tSong"}));
    EXPECT_EQ(r.get("pad")->as_string(), "hits");
    EXPECT_EQ(r.get("color")->as_string(), "#ff7a1a");
    EXPECT_EQ(r.get("song")->as_string(), id);
    ms.push_back(r.get("ms")->as_uint());
  }
  // Equal neighbours pass, since two records may fall in the same millisecond.
  EXPECT_TRUE(std::is_sorted(ms.begin(), ms.end()));
  EXPECT_NEAR(log[0].get("tSong")->as_float(), 0.1, 1e-9);

  struct Case {
    std::uint64_t since;
    std::size_t expect;
  };
  std::size_t after_first = 0;
  // Counts the records strictly later than the first instead of assuming four: times of 100, 100,
  // 200, 300 and 400 would give 3.
  for (std::uint64_t m : ms) after_first += m > ms[0];
  // `since` is exclusive: one below the first time gives all five, the last time gives none. The
  // largest 64-bit value must still be read as a number and match nothing.
  for (const Case& c : {Case{ms[0] - 1, 5}, Case{ms[0], after_first}, Case{ms.back(), 0},
                        Case{std::numeric_limits<std::uint64_t>::max(), 0}}) {
    Value v = call("get_log", tavrik::json::Object{{"since", c.since}});
    EXPECT_EQ(v.as_array().size(), c.expect) << c.since;
    for (const Value& r : v.as_array()) EXPECT_GT(r.get("ms")->as_uint(), c.since);
  }
}

TEST_F(EngineCommands, GetPressesOfAKnownAndAnUnknownSong) {
  const std::string id = open(track("a.wav", 22050, 2.0));
  Value doc = *ready(id).get("doc");
  // The disabled pad p2 still has its place in the answer, so the outer list keeps one entry per
  // pad.
  doc.as_object().set("pads", parse_json(R"([{"id":"p1","rule":{"source":"manual","added":[0.5,1.25]}},
                                             {"id":"p2","enabled":false,"rule":{"source":"manual","added":[1.0]}}])"));
  ASSERT_EQ(save(doc).get("ok")->as_bool(), true);
  Value presses = get("get_presses", id);
  ASSERT_TRUE(presses.is_array()) << text(presses);
  ASSERT_EQ(presses.as_array().size(), 2u);
  const auto& first = presses.as_array()[0].as_array();
  ASSERT_EQ(first.size(), 2u) << text(presses);
  EXPECT_EQ(keys(first[0]), (Keys{"manual", "s", "t", "ti"}));
  // 0.5 and 1.25 are exact in binary, so they can be compared without the tolerance that 0.1 needs
  // in the log test.
  EXPECT_EQ(first[0].get("t")->as_float(), 0.5);
  EXPECT_EQ(first[1].get("t")->as_float(), 1.25);
  EXPECT_EQ(first[0].get("manual")->as_bool(), true);
  EXPECT_EQ(text(presses), text(*get("get_doc", id).get("presses")));

  // A well-formed hash of no known song is answered with null; a missing hash is an error.
  EXPECT_TRUE(get("get_presses", "0123456789abcdef").is_null());
  EXPECT_EQ(rejected("get_presses", "{}"),
            "invalid args `hash` for command `get_presses`: command get_presses missing required key hash");
}

TEST_F(EngineCommands, SetSettingsAppliesAPatchAndLeavesABadOneUnchanged) {
  Value after = settings(R"({"lang":"en","latencyMs":12.5,"resolume":{"host":"10.0.0.2"},"nope":1})");
  EXPECT_EQ(after.get("lang")->as_string(), "en");
  EXPECT_EQ(after.get("latencyMs")->as_float(), 12.5);
  // The patch named just `host`; the other members of the nested object must survive, so it is
  // merged and not replaced.
  EXPECT_EQ(text(*after.get("resolume")), R"({"host":"10.0.0.2","oscFromTc":true,"oscPort":7000,"restPort":8080})");
  EXPECT_FALSE(after.get("nope"));
  EXPECT_EQ(text(*state().get("settings")), text(after));
  const std::string file = settings_file();
  // Compared after parsing because the file has its own member order; the raw text is checked
  // next, where `version` and `lang` must come first.
  EXPECT_EQ(text(parse_json(file)), text(after));
  EXPECT_EQ(file.rfind(R"({"version":2,"lang":"en",)", 0), 0u) << file;

  // Patches that do not read, or cannot change anything: the settings stay, the file is written again.
  for (const char* bad : {R"({"arm":"yes"})", R"({"when":"always"})", R"({"resolume":{"oscPort":70000}})",
                          R"({"keys":{"x/p1/t1":"n:1:1"}})", "3", "null"}) {
    SCOPED_TRACE(bad);
    // With the file gone, finding it again proves that the bad patch caused a write; otherwise the
    // old file would satisfy the comparison.
    fs::remove(data / "settings.json");
    EXPECT_EQ(text(settings(bad)), text(after));
    EXPECT_EQ(text(*state().get("settings")), text(after));
    EXPECT_EQ(settings_file(), file);
  }
  // Leaving `patch` out is rejected, whereas the null patch above is accepted and changes nothing.
  EXPECT_EQ(rejected("set_settings", "{}"),
            "invalid args `patch` for command `set_settings`: command set_settings missing required key patch");
}

TEST_F(EngineCommands, AChangedMidiSwitchOrPortReopensTheOutput) {
  // The lambda returns a copy, which it must: `get` points into the temporary that `state()`
  // returns.
  auto midi = [&] { return *state().get("midi"); };
  settings(R"({"midiPort":"No Such Port"})");
  Value m = midi();
  // `on` mirrors the switch and not success: it stays true although the port could not be opened.
  EXPECT_EQ(m.get("on")->as_bool(), true);
  // Without any MIDI system (no ALSA sequencer, no JACK server) the status says so instead.
  EXPECT_THAT(m.get("error")->as_string(),
              ::testing::AnyOf("no MIDI port \"No Such Port\"",
                               "no MIDI system: neither the ALSA sequencer nor a JACK server can be reached"));
  EXPECT_EQ(m.get("name")->as_string(), "");

  settings(R"({"midiOut":false})");
  m = midi();
  EXPECT_EQ(m.get("on")->as_bool(), false);
  // Switching the output off also clears the error left by the missing port.
  EXPECT_EQ(m.get("error")->as_string(), "");

  // The same switch and port again: the status stays as it was.
  settings(R"({"midiOut":false,"lang":"en"})");
  EXPECT_EQ(midi().get("on")->as_bool(), false);

  // A name of blanks does not count as a missing port; the status then carries the word `virtual`
  // in `error`.
  settings(R"({"midiOut":true,"midiPort":"  "})");
  EXPECT_EQ(midi().get("error")->as_string(), "virtual");
}

TEST_F(EngineCommands, PadPresetAnswersEachPresetInTheSettingsLanguage) {
  struct Case {
    const char* lang;
    const char* name;
    std::size_t pads;
    const char* first;
    const char* last;
  };
  // The last three rows pin the fallbacks. Any name but the exact `classic` gives the 16 pads of
  // `layers`, so `Classic` does too. `en-GB` counts as English, but `EN` gets the Vietnamese names
  // because case matters.
  const Case cases[] = {
      {"en", "classic", 8, "Accents", "By hand"},
      {"vi", "classic", 8, "Nhấn mạnh", "Bấm tay"},
      {"en", "layers", 16, "Every 8 bars", "By hand"},
      {"vi", "layers", 16, "Mỗi 8 ô nhịp", "Bấm tay"},
      {"en-GB", "anything", 16, "Every 8 bars", "By hand"},
      {"en", "Classic", 16, "Every 8 bars", "By hand"},
      {"EN", "", 16, "Mỗi 8 ô nhịp", "Bấm tay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.name);
    // The command takes no language, so it has to be set before the preset is asked for.
    settings(text(tavrik::json::Object{{"lang", c.lang}}));
    Value v = call("pad_preset", tavrik::json::Object{{"name", c.name}});
    const auto& pads = v.as_array();
    ASSERT_EQ(pads.size(), c.pads);
    EXPECT_EQ(pads.front().get("name")->as_string(), c.first);
    EXPECT_EQ(pads.back().get("name")->as_string(), c.last);
    // Ids count from p1, so the last of 8 pads is p8 and the last of 16 is p16.
    EXPECT_EQ(pads.back().get("id")->as_string(), "p" + std::to_string(c.pads));
  }
  // The loop ended on `EN`, so a known language is set again.
  settings(R"({"lang":"en"})");
  const Value first = call("pad_preset", parse_json(R"({"name":"classic"})")).as_array()[0];
  EXPECT_EQ(first.get("color")->as_string(), "#ff7a1a");
  EXPECT_EQ(first.get("enabled")->as_bool(), true);
  EXPECT_EQ(first.get("mode")->as_string(), "trigger");
  EXPECT_EQ(first.get("flashMs")->as_uint(), 120u);
  EXPECT_EQ(first.get("rule")->get("source")->as_string(), "accent");
  // The value passes through a float: 0.45f widened to double is about 0.44999999, which does not
  // equal the double 0.45.
  EXPECT_EQ(first.get("rule")->get("min")->as_float(), static_cast<double>(0.45f));
  EXPECT_EQ(first.get("rule")->get("minGapMs")->as_uint(), 120u);
  EXPECT_TRUE(first.get("targets")->as_array().empty());
  // A name of the wrong type is an error, unlike an unknown string, which falls back to `layers`.
  EXPECT_EQ(rejected("pad_preset", R"({"name":1})"),
            "invalid args `name` for command `pad_preset`: invalid type: integer `1`, expected a string");
}

}  // namespace
