// A data folder that takes no writes, read-only or full: the commands that
// store something say why they could not, and what the program holds stays
// what a restart finds. The mounts are made in a user and mount namespace of
// a child of the test's own, so they need no privileges and no one else sees them.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"
#include "model/song_id.h"
#include "own_mounts.h"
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
using tavrik::test::with_own_mounts;

namespace {

struct Library {
  std::optional<Program> p;

  void start(const fs::path& data) {
    p.emplace();
    p->start_headless(data);
    ASSERT_TRUE(p->wait_ui()) << p->err;
  }
  tavrik::test::HttpResponse post(const std::string& cmd, const Value& args) {
    return p->post(cmd, tavrik::json::to_text(args));
  }
  Value call(const std::string& cmd, const Value& args) {
    auto r = post(cmd, args);
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
    return parse_json(r.body);
  }
  Value song(const std::string& id) { return call("get_song", tavrik::json::Object{{"hash", id}}); }
  std::string lang() {
    Value s = call("get_state", Value());
    return s.get("settings") ? s.get("settings")->get("lang")->as_string() : "";
  }
  // The song once its analysis has ended, so no write of it is still under way.
  void wait_analysed(const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      Value s = song(id);
      const Value* st = s.get("status");
      if (st && st->get("state")->as_string() != "analyzing") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "analysis of " << id << " did not end";
  }
};

std::string open_answer(const std::string& path, const std::string& key, const std::string& value) {
  return tavrik::json::to_text(Value(tavrik::json::Array{tavrik::json::Object{{key, value}, {"path", path}}}));
}

// The names of the temporary files of writes anywhere under `data`.
std::string temporaries(const fs::path& data) {
  std::string names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".tmp") != std::string::npos) names += it->path().string() + " ";
  return names;
}

// What both cases share: a library with one song and a settings change, then
// a data folder that `refuse` closes to writes with `error`, then `allow`
// opened again.
void refused_writes(const fs::path& root, const std::string& error, const std::function<void()>& refuse,
                    const std::function<void()>& allow) {
  const fs::path data = root / "data", a = root / "music" / "a.wav", b = root / "music" / "b.wav";
  const auto a_bytes = tavrik::test::wav_bytes(22050, tavrik::test::click_track(22050, 2.0));
  const auto b_bytes = tavrik::test::wav_bytes(22050, tavrik::test::click_track(22050, 2.5));
  tavrik::test::write_file(a, a_bytes);
  tavrik::test::write_file(b, b_bytes);
  auto id_of = [](const std::string& bytes) {
    return tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  const std::string a_id = id_of(a_bytes), b_id = id_of(b_bytes);

  Library lib;
  lib.start(data);
  EXPECT_EQ(tavrik::json::to_text(lib.call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{a.string()}}})),
            open_answer(a.string(), "hash", a_id));
  lib.wait_analysed(a_id);
  ASSERT_EQ(lib.post("set_settings", tavrik::json::Object{{"patch", tavrik::json::Object{{"lang", "vi"}}}}).status, 200);
  lib.p->kill_now();

  refuse();
  lib.start(data);
  auto r = lib.post("set_settings", tavrik::json::Object{{"patch", tavrik::json::Object{{"lang", "en"}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, tavrik::json::to_text(Value(error)));
  EXPECT_EQ(lib.lang(), "vi");
  // A page that keeps trying leaves no temporary files behind.
  for (int i = 0; i < 20; ++i)
    lib.post("set_settings", tavrik::json::Object{{"patch", tavrik::json::Object{{"lang", "en"}}}});
  EXPECT_EQ(temporaries(data), "");
  EXPECT_EQ(tavrik::json::to_text(lib.call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{b.string()}}})),
            open_answer(b.string(), "error", error));
  EXPECT_TRUE(lib.song(b_id).is_null());
  EXPECT_EQ(tavrik::json::to_text(lib.call("remove_song", tavrik::json::Object{{"hash", a_id}})),
            R"({"error":")" + error + R"(","ok":false})");
  EXPECT_FALSE(lib.song(a_id).is_null());
  lib.p->kill_now();

  // A restart finds what the program held.
  allow();
  lib.start(data);
  EXPECT_EQ(lib.lang(), "vi");
  EXPECT_FALSE(lib.song(a_id).is_null());
  EXPECT_TRUE(lib.song(b_id).is_null());
  // And the same commands work again.
  EXPECT_EQ(tavrik::json::to_text(lib.call("remove_song", tavrik::json::Object{{"hash", a_id}})), R"({"ok":true})");
  EXPECT_EQ(tavrik::json::to_text(lib.call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{b.string()}}})),
            open_answer(b.string(), "hash", b_id));
}

// The "saveError" of song `id` in the state every page reads: its text, or
// "" when the song is marked saved.
std::string save_error_of(Library& lib, const std::string& id) {
  Value s = lib.call("get_state", Value());
  for (const Value& song : s.get("songs")->as_array()) {
    if (song.get("hash")->as_string() != id) continue;
    const Value* e = song.get("saveError");
    EXPECT_TRUE(e != nullptr) << tavrik::json::to_text(song);
    return e && e->is_string() ? e->as_string() : "";
  }
  ADD_FAILURE() << "song " << id << " is not in the state";
  return "?";
}

// The pads of a song document, or of the document in a get_doc answer.
std::size_t pads_of(const Value& doc) {
  if (const Value* inner = doc.get("doc")) return pads_of(*inner);
  return doc.get("pads") ? doc.get("pads")->as_array().size() : 0;
}

// A save that the data folder refuses: the song shows the refusal in the
// state of every page and keeps the refused pads, which the firing uses;
// once the folder takes writes again, the program writes them itself
// (nothing saves again), the mark goes, and a restart finds them.
void refused_save(const fs::path& root, const std::string& error, const std::function<void()>& refuse,
                  const std::function<void()>& allow) {
  const fs::path data = root / "data", a = root / "music" / "a.wav";
  const auto a_bytes = tavrik::test::wav_bytes(22050, tavrik::test::click_track(22050, 2.0));
  tavrik::test::write_file(a, a_bytes);
  const std::string id =
      tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(a_bytes.data()), a_bytes.size()));
  Library lib;
  lib.start(data);
  lib.call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{a.string()}}});
  lib.wait_analysed(id);
  EXPECT_EQ(save_error_of(lib, id), "");
  Value doc = *lib.call("get_doc", tavrik::json::Object{{"hash", id}}).get("doc");
  const std::size_t stored_pads = pads_of(doc);
  ASSERT_GE(stored_pads, 2u);
  doc.as_object().find("pads")->as_array().resize(1);

  refuse();
  EXPECT_EQ(tavrik::json::to_text(lib.call("save_song", tavrik::json::Object{{"doc", doc}})),
            R"({"error":")" + error + R"(","ok":false})");
  EXPECT_EQ(save_error_of(lib, id), error);
  EXPECT_EQ(pads_of(lib.call("get_doc", tavrik::json::Object{{"hash", id}})), 1u);
  EXPECT_EQ(lib.song(id).get("presses")->as_array().size(), 1u);
  const fs::path file = data / "songs" / (id + ".json");
  EXPECT_EQ(pads_of(parse_json(tavrik::test::read_file(file))), stored_pads);

  allow();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (save_error_of(lib, id) != "" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(save_error_of(lib, id), "");
  EXPECT_EQ(pads_of(parse_json(tavrik::test::read_file(file))), 1u);
  EXPECT_EQ(temporaries(data), "");
  lib.p->kill_now();
  lib.start(data);
  EXPECT_EQ(pads_of(lib.call("get_doc", tavrik::json::Object{{"hash", id}})), 1u);
  EXPECT_EQ(save_error_of(lib, id), "");
}

TEST(RefusedWrites, ARefusedSaveStaysMarkedUntilItsFileIsWrittenAgain) {
  TempDir dir;
  with_own_mounts([&] {
    {
      SCOPED_TRACE("read-only");
      const fs::path data = dir.path() / "ro" / "data";
      fs::create_directories(data);
      auto refuse = [&] {
        ASSERT_EQ(::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
        ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << errno;
      };
      auto allow = [&] { ASSERT_EQ(::umount(data.c_str()), 0) << errno; };
      refused_save(dir.path() / "ro", "Read-only file system", refuse, allow);
    }
    {
      SCOPED_TRACE("full");
      const fs::path data = dir.path() / "full" / "data";
      const fs::path filler = data / "filler";
      fs::create_directories(data);
      ASSERT_EQ(::mount("tavrik-test", data.c_str(), "tmpfs", 0, "size=4m"), 0) << errno;
      auto refuse = [&] {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        std::string byte(1, 'x');
        while (::write(fd, byte.data(), 1) > 0) {
        }
        ::close(fd);
      };
      auto allow = [&] { fs::remove(filler); };
      refused_save(dir.path() / "full", "No space left on device", refuse, allow);
      ::umount(data.c_str());
    }
  });
}

TEST(RefusedWrites, ReadOnlyDataFolder) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  with_own_mounts([&] {
    fs::create_directories(data);
    auto refuse = [&] {
      ASSERT_EQ(::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
      ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << errno;
    };
    auto allow = [&] { ASSERT_EQ(::umount(data.c_str()), 0) << errno; };
    refused_writes(dir.path(), "Read-only file system", refuse, allow);
  });
}

// The start-up says once that nothing will be kept.
TEST(RefusedWrites, StartWithReadOnlyDataFolderSaysSoOnce) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  with_own_mounts([&] {
    fs::create_directories(data);
    ASSERT_EQ(::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
    ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << errno;
    Library lib;
    lib.start(data);
    const std::string line = "[Tavrik] the data folder " + data.string() +
                             " takes no changes (Read-only file system): settings and songs will not be kept\n";
    ASSERT_TRUE(lib.p->wait_err(line)) << lib.p->err;
    lib.post("set_settings", tavrik::json::Object{{"patch", tavrik::json::Object{{"lang", "en"}}}});
    lib.p->wait_err("no such line", std::chrono::milliseconds(300));
    EXPECT_EQ(lib.p->err.find(line), lib.p->err.rfind(line)) << lib.p->err;
  });
}

TEST(RefusedWrites, FullDataFolder) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path filler = data / "filler";
  with_own_mounts([&] {
    fs::create_directories(data);
    // Room for the library's own files, which a filler then takes.
    ASSERT_EQ(::mount("tavrik-test", data.c_str(), "tmpfs", 0, "size=4m"), 0) << errno;
    auto refuse = [&] {
      int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(65536, 'x');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      EXPECT_EQ(errno, ENOSPC);
      std::string byte(1, 'x');
      while (::write(fd, byte.data(), 1) > 0) {
      }
      ::close(fd);
    };
    auto allow = [&] { fs::remove(filler); };
    refused_writes(dir.path(), "No space left on device", refuse, allow);
    ::umount(data.c_str());
  });
}

}  // namespace
