// What the program finds in its data folder at start: temporary files of
// writes that a kill cut short, and song files that do not read.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "model/song_doc.h"
#include "program.h"
#include "support/json.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tavrik::SongDoc;
using tavrik::TempDir;
using tavrik::test::Program;
using tavrik::test::read_file;
using tavrik::test::write_file;

namespace {

pid_t gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string doc_text(const std::string& id, const std::string& path) {
  SongDoc doc;
  doc.hash = id;
  doc.name = "track " + id;
  doc.path = path;
  return *tavrik::write_song_doc_json(doc);
}

class StoredFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.path() / "data";
    audio = dir.path() / "music" / "track.mp3";
    write_file(audio, "the song's bytes");
  }
  void start() {
    p.start_headless(data);
    ASSERT_TRUE(p.wait_ui()) << p.err;
  }
  std::string song(const std::string& id) { return p.post("get_song", R"({"hash":")" + id + R"("})").body; }

  TempDir dir;
  fs::path data, audio;
  Program p;
};

// A song removed from the library, whose earlier document a kill between
// flush and rename left as a temporary file, stays removed.
TEST_F(StoredFiles, TemporariesOfKilledWritesAreNeitherReadNorKept) {
  const std::string id = "00000000000000a1", gone = std::to_string(gone_pid());
  const std::string removed = doc_text(id, "");
  write_file(data / "songs" / (id + ".json"), removed);
  const fs::path stale[] = {data / "songs" / (id + ".tmp" + gone + "-0"), data / ("settings.tmp" + gone + "-1"),
                            data / "analyses" / (id + ".tmp" + gone + "-2")};
  for (const fs::path& f : stale) write_file(f, doc_text(id, audio.string()));
  // Only "<song id>.json" names a song file.
  write_file(data / "songs" / "copy of a song.json", doc_text("00000000000000a2", audio.string()));

  start();
  EXPECT_EQ(song(id), "null");
  EXPECT_EQ(song("00000000000000a2"), "null");
  for (const fs::path& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(read_file(data / "songs" / (id + ".json")), removed);
  EXPECT_TRUE(fs::exists(data / "songs" / "copy of a song.json"));
}

TEST_F(StoredFiles, DamagedSongFileIsSetAsideAndNamed) {
  const std::string id = "00000000000000b1";
  const fs::path file = data / "songs" / (id + ".json");
  const std::string damaged = doc_text(id, audio.string()).substr(0, 40);
  write_file(file, damaged);
  start();
  EXPECT_TRUE(p.wait_err("[Tavrik] song file " + file.string() + " does not read; kept as " + file.string() + ".bad-"))
      << p.err;
  EXPECT_FALSE(fs::exists(file));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(data / "songs")) {
    if (e.path().filename().string().rfind(id + ".json.bad-", 0) != 0) continue;
    EXPECT_EQ(read_file(e.path()), damaged);
    ++kept;
  }
  EXPECT_EQ(kept, 1);
}

// A document of `pads` pads, the first with `targets` OSC targets and the
// others with none.
SongDoc doc_with_targets(const std::string& id, const std::string& path, std::size_t pads, std::size_t targets) {
  SongDoc doc;
  doc.hash = id;
  doc.name = "track " + id;
  doc.path = path;
  doc.pads.resize(pads);
  for (std::size_t i = 0; i < pads; ++i) doc.pads[i].id = "p" + std::to_string(i + 1);
  for (std::size_t i = 0; i < targets; ++i) {
    tavrik::Target t;
    t.id = "t" + std::to_string(i + 1);
    t.kind = "osc";
    t.address = "/x";
    doc.pads[0].targets.push_back(std::move(t));
  }
  return doc;
}

std::size_t target_count(const tavrik::json::Value& doc) {
  std::size_t n = 0;
  for (const tavrik::json::Value& pad : doc.get("pads")->as_array()) n += pad.get("targets")->as_array().size();
  return n;
}

// The limits hold for what is written: a save whose written form would be
// over one (a pad without targets gets a default one) is refused with the
// count, and the song keeps what its file holds.
TEST_F(StoredFiles, ASaveIsRefusedWhenWhatItWritesIsOverALimit) {
  const std::string id = "00000000000000c1";
  const fs::path file = data / "songs" / (id + ".json");
  write_file(file, *tavrik::write_song_doc_json(doc_with_targets(id, audio.string(), 1, 3)));
  start();
  // As the start stored it, with its keys, once the analysis (of bytes that are no audio) is over.
  for (int i = 0; i < 600 && song(id).find(R"("state":"analyzing")") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string stored = read_file(file);
  SongDoc sent = doc_with_targets(id, audio.string(), 2, tavrik::kMaxTargets);
  auto r = p.post("save_song", R"({"doc":)" + *tavrik::write_song_doc_json(sent) + "}");
  EXPECT_EQ(r.body, R"x({"error":"too many targets: 4097, at most 4096 (a pad without targets is given one)","ok":false})x");
  auto got = tavrik::test::parse_json(p.post("get_doc", R"({"hash":")" + id + R"("})").body);
  ASSERT_TRUE(got.get("doc")) << p.err;
  const tavrik::json::Value& doc = *got.get("doc");
  EXPECT_EQ(target_count(doc), 3u);
  EXPECT_EQ(read_file(file), stored);
}

// A song file that an earlier version stored over a limit loads whole at the
// next start, with a line naming the limit, and is never set aside.
TEST_F(StoredFiles, AStoredSongOverALimitLoadsWhole) {
  const std::string id = "00000000000000c2";
  const fs::path file = data / "songs" / (id + ".json");
  write_file(file, *tavrik::write_song_doc_json(doc_with_targets(id, audio.string(), 1, tavrik::kMaxTargets + 1)));
  start();
  EXPECT_TRUE(p.wait_err("[Tavrik] song file " + file.string() + " is over a limit (too many targets: 4097, at most 4096)"))
      << p.err;
  auto got = tavrik::test::parse_json(p.post("get_doc", R"({"hash":")" + id + R"("})").body);
  ASSERT_TRUE(got.get("doc")) << p.err;
  const tavrik::json::Value& doc = *got.get("doc");
  EXPECT_EQ(doc.get("pads")->as_array().size(), 1u);
  EXPECT_EQ(target_count(doc), tavrik::kMaxTargets + 1);
  EXPECT_EQ(p.err.find(".bad-"), std::string::npos) << p.err;
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
