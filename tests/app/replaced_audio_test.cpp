// An audio file replaced under the same name is another song: the program
// notices, running or at its next start, analyses the new content and keeps
// the performer's pads on it, and the old analysis is never shown for it.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"
#include "model/song_id.h"
#include "program.h"
#include "support/files.h"
#include "support/json.h"
#include "support/temp_dir.h"
#include "synth_wav.h"

namespace fs = std::filesystem;
using tavrik::TempDir;
using tavrik::json::Value;
using tavrik::test::parse_json;
using tavrik::test::Program;

namespace {

std::string id_of(const std::string& bytes) {
  return tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A click track of `seconds` at `bpm`.
std::string track(double bpm, double seconds) {
  return tavrik::test::wav_bytes(22050, tavrik::test::click_track(22050, seconds, 60.0 / bpm));
}

class ReplacedAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.path() / "data";
    audio = dir.path() / "music" / "track.wav";
  }
  void start() {
    p.emplace();
    p->start_headless(data);
    ASSERT_TRUE(p->wait_ui()) << p->err;
  }
  Value call(const std::string& cmd, const std::string& args) {
    auto r = p->post(cmd, args);
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
    return parse_json(r.body);
  }
  Value song(const std::string& id) { return call("get_song", R"({"hash":")" + id + R"("})"); }
  // The song once it is analysed; a minute allows for a busy machine.
  Value ready(const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      Value s = song(id);
      const Value* st = s.get("status");
      if (st && st->get("state")->as_string() == "ready") return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "song " << id << " never was ready\n" << p->err;
    return Value();
  }
  std::size_t songs_in_library() {
    Value s = call("get_state", "null");
    return s.get("songs") ? s.get("songs")->as_array().size() : 0;
  }
  void open() {
    call("open_files", R"({"paths":[")" + audio.string() + R"("]})");
  }
  // What a performer sees of a song: its length and tempo, and the first pad's name.
  static void expect_song(const Value& s, double seconds, double bpm, const std::string& pad) {
    ASSERT_TRUE(s.get("analysis") && !s.get("analysis")->is_null());
    EXPECT_NEAR(s.get("analysis")->get("duration")->to_f64(), seconds, 0.05);
    EXPECT_NEAR(s.get("analysis")->get("bpm")->to_f64(), bpm, 1.5);
    EXPECT_EQ(s.get("doc")->get("pads")->as_array()[0].get("name")->as_string(), pad);
  }
  // The MIDI key of the first pad's first target: what a video host has mapped.
  static std::string first_key(const Value& s) {
    return s.get("doc")->get("pads")->as_array()[0].get("targets")->as_array()[0].get("key")->as_string();
  }

  TempDir dir;
  fs::path data, audio;
  std::optional<Program> p;
};

TEST_F(ReplacedAudio, RunningAndAtTheNextStartTheNewContentKeepsThePads) {
  const std::string first = track(120, 8), second = track(100, 12), third = track(90, 10);
  tavrik::test::write_file(audio, first);
  start();
  open();
  Value s = ready(id_of(first));
  // The performer names a pad.
  Value doc = *s.get("doc");
  doc.as_object().find("pads")->as_array()[0].as_object().set("name", Value("mine"));
  EXPECT_EQ(call("save_song", tavrik::json::to_text(Value(tavrik::json::Object{{"doc", doc}}))).get("ok")->as_bool(), true);
  expect_song(ready(id_of(first)), 8.0, 120, "mine");
  const std::string key = first_key(ready(id_of(first)));
  ASSERT_FALSE(key.empty());

  // Replaced while the program runs: noticed without a word from the page.
  tavrik::test::write_file(audio, second);
  ASSERT_TRUE(p->wait_err("[Tavrik] the audio file " + audio.string() + " changed since song " + id_of(first) +
                              " was analysed: it is song " + id_of(second) + " now, with the same pads, analysed anew\n",
                          std::chrono::seconds(60)))
      << p->err;
  EXPECT_TRUE(song(id_of(first)).is_null());
  expect_song(ready(id_of(second)), 12.0, 100, "mine");
  EXPECT_EQ(first_key(ready(id_of(second))), key);
  // Opening the path again finds that song, and makes no second one.
  open();
  EXPECT_EQ(songs_in_library(), 1u);
  const std::size_t pads = ready(id_of(second)).get("doc")->get("pads")->as_array().size();

  // Replaced while the program is not running.
  p->kill_now();
  tavrik::test::write_file(audio, third);
  start();
  EXPECT_TRUE(song(id_of(second)).is_null());
  Value now = ready(id_of(third));
  expect_song(now, 10.0, 90, "mine");
  EXPECT_EQ(first_key(now), key);
  EXPECT_EQ(now.get("doc")->get("pads")->as_array().size(), pads);
  EXPECT_EQ(songs_in_library(), 1u);
  EXPECT_FALSE(fs::exists(data / "songs" / (id_of(second) + ".json")));
}

// The same bytes written again (a copy, a touch) change nothing.
TEST_F(ReplacedAudio, TheSameContentWrittenAgainStaysTheSong) {
  const std::string bytes = track(120, 6);
  tavrik::test::write_file(audio, bytes);
  start();
  open();
  ready(id_of(bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tavrik::test::write_file(audio, bytes);
  open();
  EXPECT_FALSE(ready(id_of(bytes)).is_null());
  EXPECT_EQ(songs_in_library(), 1u);
  EXPECT_EQ(p->err.find("changed since song"), std::string::npos) << p->err;
}

}  // namespace
