#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/synth_wav.h"
#include "call_support.h"
#include "commands/table.h"
#include "engine/engine_state.h"
#include "engine/reload_gate.h"
#include "engine/song_moves.h"
#include "host/app.h"
#include "text/failure.h"

namespace {

using namespace tavrik;

using test::call;
using test::Record;
using test::RecordingReply;

TEST(Dispatcher, TableHoldsEveryCommandOnce) {
  const std::set<std::string_view> names{
      "get_state", "get_song", "get_song_part", "get_doc", "get_presses", "get_log", "set_settings", "save_song", "open_files",
      "reanalyze", "remove_song", "export_song", "import_pads", "read_tavrik", "preview_audio", "preview_set",
      "test_target", "pad_preset", "stems_make", "stems_status", "stem_audio", "resolume_refresh",
      "resolume_comp", "resolume_watch", "resolume_prefs", "resolume_params", "recognize_osc", "midi_ports",
      "midi_learn", "midi_reach", "res_check_start", "res_check_status", "res_check_stop", "open_path",
      "app_info", "quit_app"};
  ASSERT_EQ(names.size(), 36u);
  std::set<std::string_view> seen;
  for (const auto& c : commands::command_table()) EXPECT_TRUE(seen.insert(c.name).second) << c.name;
  EXPECT_EQ(seen, names);
}

TEST(Dispatcher, NamesMatchExactly) {
  for (const char* n : {"GET_STATE", "get_state ", " get_state", "get-state", ""}) {
    bool handled = true;
    call(n, json::Object{}, &handled);
    EXPECT_FALSE(handled) << n;
  }
}

TEST(Dispatcher, EveryCommandIsAnsweredOnceInEveryRunMode) {
  // Each command with arguments that read: answered exactly once, inline, sync or on a task.
  json::Object args{{"hash", "x"},  {"since", 0},   {"on", false}, {"path", "/no/such/path"},
                    {"doc", json::Object{}}, {"paths", json::Array{}}, {"name", "a"}, {"playing", false},
                    {"t", 0.5},   {"fire", false}, {"patch", json::Object{}}, {"target", json::Object{}},
                    {"node", "/composition"}, {"address", "/a"}};
  for (const auto& c : commands::command_table()) {
    if (c.name == "quit_app") continue;  // ends the process
    if (c.name == "res_check_start") continue;  // starts this executable again as its child
    auto rec = call(std::string(c.name), json::Value(args));
    ASSERT_TRUE(rec->wait()) << c.name;
    EXPECT_EQ(rec->count, 1) << c.name;
    if (!c.body) {
      EXPECT_EQ(rec->kind, "error") << c.name;
      EXPECT_EQ(rec->text, commands::not_built_text(c.name));
    }
  }
}

TEST(Dispatcher, ArgumentErrorsInTableOrder) {
  // The first argument that does not read decides the error.
  auto rec = call("preview_set", json::Object{{"hash", 1}, {"playing", "no"}});
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->text, "invalid args `hash` for command `preview_set`: invalid type: integer `1`, expected a string");
  rec = call("preview_set", json::Object{{"hash", "a"}, {"playing", true}, {"t", 1}});
  EXPECT_EQ(rec->text, "invalid args `fire` for command `preview_set`: command preview_set missing required key fire");
  // An optional argument of the wrong type is an argument error, and nothing runs.
  rec = call("res_check_start", json::Object{{"all", "yes"}});
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->text.rfind("invalid args `all` for command `res_check_start`: invalid type: string", 0), 0u)
      << rec->text;
  rec = call("open_files", json::Object{{"paths", json::Array{"a", 2}}});
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->text.rfind("invalid args `paths` for command `open_files`: invalid type: integer `2`", 0), 0u)
      << rec->text;
}

TEST(Dispatcher, OpenPathRefusesAMissingPath) {
  auto rec = call("open_path", json::Object{{"path", "/no/such/tavrik/path"}});
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->kind, "json");
  EXPECT_EQ(rec->text, R"({"error":"path does not exist","ok":false})");
}

TEST(Dispatcher, OpenFilesRefusesAPathThatIsNotUtf8) {
  auto rec = call("open_files", json::Object{{"paths", json::Array{std::string("/music/\xff.wav")}}});
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->text, "[{\"error\":\"the path is not valid UTF-8\",\"path\":\"/music/\xef\xbf\xbd.wav\"}]");
}

TEST(Dispatcher, PreviewAudioDecodesHeldAudioBytes) {
  // A Tollix track: no path, no name, the bytes held in the library with their MIME type.
  std::vector<std::int16_t> pcm{16384, -16384, 32767, 0};
  std::string wav = test::wav_bytes(22050, pcm);
  SongEntry entry;
  entry.doc.hash = "00000000000000a1";
  entry.mime = "audio/wav";
  entry.audio = std::make_shared<const std::vector<std::uint8_t>>(wav.begin(), wav.end());
  engine().library.with([&](auto& lib) { lib[entry.doc.hash] = entry; });
  auto rec = call("preview_audio", json::Object{{"hash", entry.doc.hash}});
  ASSERT_TRUE(rec->wait());
  ASSERT_EQ(rec->kind, "bytes") << rec->text;
  const std::string expect("\x22\x56\x00\x00\x04\x00\x00\x00\xff\x3f\x01\xc0\xfe\x7f\x00\x00", 16);
  EXPECT_EQ(rec->text, expect);
  engine().library.with([&](auto& lib) { lib.erase(entry.doc.hash); });
}

bool answered(Record& r) {
  std::lock_guard l(r.m);
  return r.count > 0;
}

// An edit that waits (behind a song that moves to new audio, or for its song
// while the start's reload brings the songs back) waits on the edits lane,
// not on the thread that took it, the loop's: the loop goes on answering
// reads, and the edits taken after it, from any page, land after it in the
// order they were taken.
TEST(Dispatcher, AHeldEditKeepsTheLoopFreeAndTheEditsAfterItInOrder) {
  struct Case {
    const char* what;
    std::function<std::function<void()>()> hold;  // holds the first edit; gives its release
    const char* edit;
    json::Value args;
  };
  const Case cases[] = {
      {"the moves hold",
       [] {
         auto held = std::make_shared<std::unique_lock<std::mutex>>(hold_song_moves());
         return [held] { held->unlock(); };
       },
       "remove_song", json::Object{{"hash", "00000000000e0d01"}}},
      {"the start's reload",
       [] {
         reload_gate().begin();
         return [] { reload_gate().end(); };
       },
       "save_song", json::Object{{"doc", json::Object{{"hash", "00000000000e0d02"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::function<void()> release = c.hold();
    std::vector<std::shared_ptr<Record>> edits;
    std::atomic<bool> taken{false};
    // Stands for the loop: each call returns once the command is taken.
    std::thread loop([&] {
      edits.push_back(call(c.edit, c.args));
      edits.push_back(call("set_settings", json::Object{{"patch", json::Object{}}}));
      edits.push_back(call("remove_song", json::Object{{"hash", "00000000000e0d03"}}));
      taken = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!taken && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(taken) << "the loop waited for the held edit";
    if (taken) {
      EXPECT_NE(test::call_text("get_state", json::Object{}).find("\"midi\""), std::string::npos);
      for (const auto& e : edits) EXPECT_FALSE(answered(*e)) << "an edit landed before the held one";
    }
    release();
    loop.join();
    ASSERT_EQ(edits.size(), 3u);
    for (const auto& e : edits) ASSERT_TRUE(e->wait());
    EXPECT_LT(edits[0]->place, edits[1]->place);
    EXPECT_LT(edits[1]->place, edits[2]->place);
  }
}

// What the page reads when a command or job ran out of memory: the library's
// own text of the exception is the type's name.
TEST(Dispatcher, FailureTextsOfThrownErrors) {
  EXPECT_EQ(failure_text(std::bad_alloc()), "out of memory");
  EXPECT_EQ(failure_text(std::bad_array_new_length()), "out of memory");
  EXPECT_EQ(failure_text(std::runtime_error("disk gone")), "disk gone");
}

TEST(Answer, AnswersOnceAndAnErrorWhenDropped) {
  auto rec = std::make_shared<Record>();
  {
    host::Answer a(std::make_unique<RecordingReply>(rec));
    a.null();
    a.error("late");
    a.bytes({1, 2});
  }
  EXPECT_EQ(rec->count, 1);
  EXPECT_EQ(rec->text, "null");
  auto dropped = std::make_shared<Record>();
  { host::Answer a(std::make_unique<RecordingReply>(dropped)); }
  EXPECT_EQ(dropped->count, 1);
  EXPECT_EQ(dropped->kind, "error");
}

}  // namespace
