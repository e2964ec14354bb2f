// An audio file replaced under the same name is another song: the program
// notices, running or at its next start, analyses the new content and keeps
// the performer's pads on it, and the old analysis is never shown for it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "song_events.h"
#include "song_files.h"

namespace fs = std::filesystem;
using tavrik::json::Value;
using namespace tavrik::test;

namespace {

class ReplacedAudio : public SongFiles {
 protected:
  // Puts `second` in place of the song's file under its name, as an editor's
  // save does, and opens the file again.
  void replace_audio(const std::string& second) {
    const fs::path next = audio.parent_path() / "next.mp3";
    write_file(next, second);
    age_file(next);
    fs::rename(next, audio);
    open();
  }

  // The old song's analysis ends with `how` ("while its file was decoded",
  // "during its analysis"), and then the new song becomes ready; every status
  // seen until then.
  std::vector<Value> stopped_then_ready(Events& events, const std::string& first, const std::string& second,
                                        const std::string& how) {
    EXPECT_TRUE(p->wait_err("[Tavrik] the analysis of song " + id_of(first) + " stopped " + how +
                                ": the song left the library\n",
                            std::chrono::minutes(2)))
        << p->err;
    // Ten minutes: the new song's own analysis on a machine whose every core is busy.
    auto new_song_ready = [&](const Value& v) {
      return v.get("hash")->as_string() == id_of(second) && v.get("state")->as_string() == "ready";
    };
    std::vector<Value> seen = events.statuses(std::chrono::minutes(10), new_song_ready);
    EXPECT_TRUE(!seen.empty() && new_song_ready(seen.back())) << p->err;
    return seen;
  }
};

TEST_F(ReplacedAudio, RunningAndAtTheNextStartTheNewContentKeepsThePads) {
  const std::string first = track(120, 8), second = track(100, 12), third = track(90, 10);
  write_file(audio, first);
  start();
  open();
  Value s = ready(id_of(first));
  // The performer names a pad.
  Value doc = *s.get("doc");
  doc.as_object().find("pads")->as_array()[0].as_object().set("name", Value("mine"));
  doc.as_object().set("file", Value((dir.path() / "mine.tavrik").string()));
  EXPECT_EQ(call("save_song", tavrik::json::to_text(Value(tavrik::json::Object{{"doc", doc}}))).get("ok")->as_bool(), true);
  expect_song(ready(id_of(first)), 8.0, 120, "mine");
  const std::string key = first_key(ready(id_of(first)));
  ASSERT_FALSE(key.empty());

  // Replaced while the program runs: noticed without a word from the page.
  write_file(audio, second);
  ASSERT_TRUE(p->wait_err("[Tavrik] the audio file " + audio.string() + " changed since song " + id_of(first) +
                              " was analysed: it is song " + id_of(second) + " now, with the same pads, analysed anew\n",
                          std::chrono::seconds(60)))
      << p->err;
  EXPECT_TRUE(song(id_of(first)).is_null());
  expect_song(ready(id_of(second)), 12.0, 100, "mine");
  EXPECT_EQ(first_key(ready(id_of(second))), key);
  EXPECT_EQ(ready(id_of(second)).get("doc")->get("file")->as_string(), (dir.path() / "mine.tavrik").string());
  // Opening the path again finds that song, and makes no second one.
  open();
  EXPECT_EQ(songs_in_library(), 1u);
  const std::size_t pads = ready(id_of(second)).get("doc")->get("pads")->as_array().size();

  // Replaced while the program is not running.
  p->kill_now();
  write_file(audio, third);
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
  write_file(audio, bytes);
  start();
  open();
  ready(id_of(bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(audio, bytes);
  open();
  EXPECT_FALSE(ready(id_of(bytes)).is_null());
  EXPECT_EQ(songs_in_library(), 1u);
  EXPECT_EQ(p->err.find("changed since song"), std::string::npos) << p->err;
}

// A long file replaced while it is analysed: the old song's analysis stops
// at its next phase, so that the new song's, in the same lane, does not wait
// for an end nobody would see.
TEST_F(ReplacedAudio, ALongFileReplacedDuringItsAnalysisStopsTheOldAnalysis) {
  // Both over the short lane's size, as long songs are.
  const std::string first = track(120, 800), second = track(100, 790);
  write_file(audio, first);
  start();
  Events events(p->ui_port, p->token);
  open();
  wait_song(id_of(first), [](const Value& s) { return state_of(s) == "analyzing"; }, "its analysis");
  // Renamed over it, as an editor saves, with a time that stands still.
  const fs::path next = audio.parent_path() / "next.wav";
  write_file(next, second);
  age_file(next);
  fs::rename(next, audio);
  open();
  auto is = [](const Value& v, const std::string& id, const std::string& state) {
    return v.get("hash")->as_string() == id && v.get("state")->as_string() == state;
  };
  // Ten minutes: a long song's analysis on a machine whose every core is busy.
  const std::vector<Value> seen =
      events.statuses(std::chrono::minutes(10), [&](const Value& v) { return is(v, id_of(second), "ready"); });
  ASSERT_TRUE(!seen.empty() && is(seen.back(), id_of(second), "ready")) << p->err;
  double furthest = 0.0;
  for (const Value& v : seen)
    if (is(v, id_of(first), "analyzing")) furthest = std::max(furthest, v.get("progress")->to_f64());
  EXPECT_LT(furthest, 0.5) << "the old song's analysis went on";
  EXPECT_TRUE(song(id_of(first)).is_null());
  EXPECT_NEAR(song(id_of(second)).get("analysis")->get("duration")->to_f64(), 790.0, 0.05);
}

// A long mp3 whose decode takes seconds: a stereo piece of `seconds`
// encoded once, its frames repeated `times` over (mp3 frames stand alone).
std::string long_mp3(const fs::path& dir, const std::string& source, double seconds, int times) {
  const fs::path piece = dir / "piece.mp3";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i '" + source +
                          ":d=" + std::to_string(seconds) + "' -ac 2 -ar 44100 -c:a libmp3lame -b:a 320k" +
                          " -write_xing 0 -id3v2_version 0 -f mp3 '" + piece.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string one = read_file(piece);
  fs::remove(piece);
  std::string out;
  out.reserve(one.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += one;
  return out;
}

// A 20-minute mp3 replaced while its file is decoded: the decode of the old
// content stops there, and the new song, in the same lane, does not wait for
// its end.
TEST_F(ReplacedAudio, ALongFileReplacedWhileItIsDecodedStopsTheDecode) {
  audio = dir.path() / "music" / "mix.mp3";
  fs::create_directories(audio.parent_path());
  const std::string first = long_mp3(dir.path(), "anoisesrc=c=pink:r=44100", 30.0, 40);
  // Over the short lane's size too; the bytes decide the format, not the name.
  std::vector<std::uint8_t> pcm;
  for (const std::int16_t v : click_track(44100, 200.0, 0.6))
    for (int channel = 0; channel < 2; ++channel)
      pcm.insert(pcm.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8)});
  const std::vector<std::uint8_t> wav = wav_file(1, 2, 44100, 16, pcm);
  const std::string second(wav.begin(), wav.end());
  ASSERT_GT(second.size(), std::size_t{32} << 20);
  write_file(audio, first);
  start();
  Events events(p->ui_port, p->token);
  open();
  // "analyzing" comes as the job starts, just before the file is read and decoded.
  const std::vector<Value> started = events.statuses(std::chrono::minutes(1), [&](const Value& v) {
    return v.get("hash")->as_string() == id_of(first) && v.get("state")->as_string() == "analyzing";
  });
  ASSERT_FALSE(started.empty()) << p->err;
  replace_audio(second);
  stopped_then_ready(events, first, second, "while its file was decoded");
  if (HasFailure()) return;
  EXPECT_NEAR(song(id_of(second)).get("analysis")->get("duration")->to_f64(), 200.0, 0.05);
  EXPECT_TRUE(song(id_of(first)).is_null());
}

// The same once the decode is done: a stop point inside the analysis's phases
// lets the old song go, and the new song becomes ready.
TEST_F(ReplacedAudio, ALongFileReplacedAfterItsDecodeStopsInsideAPhase) {
  audio = dir.path() / "music" / "mix.mp3";
  fs::create_directories(audio.parent_path());
  const std::string first = long_mp3(dir.path(), "anoisesrc=c=pink:r=44100", 30.0, 40);
  const std::string second = track(100, 200);
  write_file(audio, first);
  start();
  Events events(p->ui_port, p->token);
  open();
  // The first report past the decode; the next comes after the whole spectrogram.
  constexpr double kDecodedProgress = 0.02, kSpectrogramProgress = 0.22;
  const std::vector<Value> decoded = events.statuses(std::chrono::minutes(5), [&](const Value& v) {
    return v.get("hash")->as_string() == id_of(first) && v.get("state")->as_string() == "analyzing" &&
           v.get("progress")->to_f64() >= kDecodedProgress - 1e-6;
  });
  ASSERT_FALSE(decoded.empty()) << p->err;
  replace_audio(second);
  const std::vector<Value> seen = stopped_then_ready(events, first, second, "during its analysis");
  if (HasFailure()) return;
  for (const Value& v : seen) {
    if (v.get("hash")->as_string() == id_of(first)) {
      EXPECT_LT(v.get("progress")->to_f64(), kSpectrogramProgress) << "the old song's analysis went on";
    }
  }
  EXPECT_TRUE(song(id_of(first)).is_null());
}

}  // namespace

namespace {

// Saves every 2 ms (a move's copy takes a few) while the song's file is
// replaced, over and over. A save
// refused because the song moved names where it went, and is sent there
// again, as the page does; no save answered ok is lost, running or after a start.
TEST_F(ReplacedAudio, SavesWhileTheSongMovesAreKept) {
  constexpr int kMoves = 8;
  const std::string contents[2] = {track(120, 6), track(100, 7)};
  write_file(audio, contents[0]);
  start();
  open();
  const Value doc = *ready(id_of(contents[0])).get("doc");
  std::string last_kept;
  for (int move = 1; move <= kMoves; ++move) {
    const std::string from = id_of(contents[(move - 1) % 2]), to = id_of(contents[move % 2]);
    std::atomic<bool> stop{false};
    std::string kept, target = from;
    std::thread saver([&] {
      for (int n = 0; !stop.load(); ++n) {
        const std::string name = "move " + std::to_string(move) + " save " + std::to_string(n);
        Value answer = name_pad(doc, target, name);
        if (const Value* moved = answer.get("replacedBy")) {
          EXPECT_EQ(moved->as_string(), to);
          target = moved->as_string();
          answer = name_pad(doc, target, name);
        }
        if (answer.get("ok") && answer.get("ok")->as_bool()) kept = name;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_file(audio, contents[move % 2]);
    age_file(audio);
    open();
    wait_song(to, [](const Value& s) { return !s.is_null(); }, "the moved song");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    saver.join();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(song(from).is_null());
    EXPECT_EQ(pad_name(song(to)), kept) << "move " << move;
    last_kept = kept;
  }
  const std::string last = id_of(contents[kMoves % 2]);
  p->kill_now();
  start();
  EXPECT_EQ(pad_name(ready(last)), last_kept);
  EXPECT_EQ(songs_in_library(), 1u);
}

// The move of a song to its file's new content, killed before each of its
// writes and removals: the next start holds the song once, with its pads and
// its MIDI keys.
TEST_F(ReplacedAudio, AMoveKilledAtAnyStepStartsAgainWithTheSongOnce) {
  const std::string first = track(120, 6), second = track(100, 7);
  struct Step {
    const char* calls;
    int nth;
  };
  const Step steps[] = {{"rename,renameat,renameat2", 1}, {"rename,renameat,renameat2", 2},
                        {"rename,renameat,renameat2", 3}, {"rename,renameat,renameat2", 4},
                        {"unlink,unlinkat", 1},           {"unlink,unlinkat", 2},
                        {"unlink,unlinkat", 3}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.calls) + " #" + std::to_string(step.nth));
    data = dir.path() / ("data-" + std::string(step.calls).substr(0, 6) + std::to_string(step.nth));
    write_file(audio, first);
    start();
    open();
    const Value before = ready(id_of(first));
    ASSERT_EQ(name_pad(*before.get("doc"), id_of(first), "mine").get("ok")->as_bool(), true);
    const std::string key = first_key(ready(id_of(first)));
    p->kill_now();

    // Replaced while the program is not running: the start moves the song.
    write_file(audio, second);
    p.emplace();
    p->launcher = killed_at_call(step.calls, step.nth);
    p->start_headless(data);
    // Killed at that step, or done with the move first.
    if (p->wait_ui() && !p->wait_exit(std::chrono::seconds(5))) {
      call("quit_app", "null");
      p->wait_exit(std::chrono::seconds(30));
    }

    start();
    const Value now = ready(id_of(second));
    EXPECT_EQ(pad_name(now), "mine");
    EXPECT_EQ(first_key(now), key);
    EXPECT_TRUE(song(id_of(first)).is_null());
    EXPECT_EQ(songs_in_library(), 1u);
    EXPECT_FALSE(fs::exists(data / "songs" / (id_of(first) + ".json")));
    p->kill_now();
  }
}

// A file overwritten in place in pieces, while the song is analysed again and
// opened again: the song moves once, to what the file holds at the end.
TEST_F(ReplacedAudio, AFileStillBeingWrittenMovesTheSongOnceItStandsStill) {
  const std::string first = track(120, 40), second = track(100, 40);
  ASSERT_EQ(first.size(), second.size());
  write_file(audio, first);
  start();
  open();
  ready(id_of(first));
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    std::fstream f(audio, std::ios::in | std::ios::out | std::ios::binary);
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t at = 0; at < second.size(); at += kPiece) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(second.data() + at, static_cast<std::streamsize>(std::min(kPiece, second.size() - at)));
      f.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    writing = false;
  });
  while (writing) {
    call("reanalyze", R"({"hash":")" + id_of(first) + R"("})");
    open();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  writer.join();
  const Value now = ready(id_of(second));
  ASSERT_FALSE(now.is_null());
  EXPECT_NEAR(now.get("analysis")->get("bpm")->to_f64(), 100, 1.5);
  // Later looks find nothing more to move.
  p->wait_err("no such line", std::chrono::seconds(5));
  std::size_t moves = 0;
  for (std::size_t at = 0; (at = p->err.find("changed since song", at)) != std::string::npos; ++at) ++moves;
  EXPECT_EQ(moves, 1u) << p->err;
  EXPECT_EQ(songs_in_library(), 1u);
}

}  // namespace
