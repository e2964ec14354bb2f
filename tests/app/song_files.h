#pragma once
// The real program with songs opened from audio files that the test then
// replaces, copies over, renames or swaps, as a user or a file manager would.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <optional>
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

namespace tavrik::test {

namespace fs = std::filesystem;
using json::Value;

inline std::string id_of(const std::string& bytes) {
  return song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A click track of `seconds` at `bpm`.
inline std::string track(double bpm, double seconds) {
  return wav_bytes(22050, click_track(22050, seconds, 60.0 / bpm));
}

// Sets the file's modification time a minute back: a file that stands still,
// which open_files may move a song through at once.
inline void age_file(const fs::path& p) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  const struct utimbuf times{st.st_atime, st.st_mtime - 60};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

class SongFiles : public ::testing::Test {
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
  // Waits up to a minute for `holds` to hold of the song `id` (null when it is not listed).
  template <class Holds>
  Value wait_song(const std::string& id, Holds holds, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Value s;
    while (std::chrono::steady_clock::now() < end) {
      s = song(id);
      if (holds(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "song " << id << ": " << what << " never came\n" << json::to_text(s) << "\n" << p->err;
    return s;
  }
  static std::string state_of(const Value& s) {
    const Value* st = s.is_null() ? nullptr : s.get("status");
    return st ? st->get("state")->as_string() : "";
  }
  static std::string error_of(const Value& s) {
    const Value* st = s.is_null() ? nullptr : s.get("status");
    return st && st->get("error") ? st->get("error")->as_string() : "";
  }
  static std::string path_of(const Value& s) { return s.get("doc")->get("path")->as_string(); }
  std::size_t songs_in_library() {
    Value s = call("get_state", "null");
    return s.get("songs") ? s.get("songs")->as_array().size() : 0;
  }
  Value open(const fs::path& file) { return call("open_files", R"({"paths":[")" + file.string() + R"("]})"); }
  void open() { open(audio); }
  // Names the first pad of song `id` (whose document is `doc`); the answer.
  Value name_pad(Value doc, const std::string& id, const std::string& name) {
    doc.as_object().set("hash", Value(id));
    doc.as_object().find("pads")->as_array()[0].as_object().set("name", Value(name));
    return call("save_song", json::to_text(Value(json::Object{{"doc", doc}})));
  }
  // What a performer sees of a song: its length and tempo, and the first pad's name.
  static void expect_song(const Value& s, double seconds, double bpm, const std::string& pad) {
    ASSERT_TRUE(s.get("analysis") && !s.get("analysis")->is_null());
    EXPECT_NEAR(s.get("analysis")->get("duration")->to_f64(), seconds, 0.05);
    EXPECT_NEAR(s.get("analysis")->get("bpm")->to_f64(), bpm, 1.5);
    EXPECT_EQ(pad_name(s), pad);
  }
  static std::string pad_name(const Value& s) {
    return s.get("doc")->get("pads")->as_array()[0].get("name")->as_string();
  }
  // The MIDI key of the first pad's first target: what a video host has mapped.
  static std::string first_key(const Value& s) {
    return s.get("doc")->get("pads")->as_array()[0].get("targets")->as_array()[0].get("key")->as_string();
  }

  TempDir dir;
  fs::path data, audio;
  std::optional<Program> p;
};

}  // namespace tavrik::test
