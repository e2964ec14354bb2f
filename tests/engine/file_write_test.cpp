#include "host/file_write.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, TemporaryNames) {
  struct Case {
    const char* target;
    const char* temp;
  } cases[] = {
      {"/d/settings.json", "/d/settings.tmp4242-0"},
      {"/d/a.b.json", "/d/a.b.tmp4242-0"},
      {"/d/noext", "/d/noext.tmp4242-0"},
      {"/d/.hidden", "/d/.hidden.tmp4242-0"},
      {"/d/.hidden.json", "/d/.hidden.tmp4242-0"},
      {"plain.txt", "plain.tmp4242-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_path_for(c.target, 4242, 0), fs::path(c.temp)) << c.target;
  EXPECT_EQ(temp_path_for("/d/0123456789abcdef.json", 4242, 1), fs::path("/d/0123456789abcdef.tmp4242-1"));
}

TEST(AtomicWrite, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  fs::path target = dir.path() / "songs" / "deep" / "0123456789abcdef.json";
  EXPECT_EQ(write_file_atomic(target, "first, longer content"), std::nullopt);
  EXPECT_EQ(write_file_atomic(target, "second"), std::nullopt);
  EXPECT_EQ(dir.read("songs/deep/0123456789abcdef.json"), "second");
  EXPECT_EQ(dir.files_starting("", "songs/deep"), std::vector<std::string>{"0123456789abcdef.json"});

  EXPECT_EQ(write_file_atomic(dir.path() / "empty", ""), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "empty"));
  EXPECT_EQ(fs::file_size(dir.path() / "empty"), 0u);
}

TEST(AtomicWrite, RenameOntoAFolderFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "settings.json" / "inside");
  auto err = write_file_atomic(dir.path() / "settings.json", "{}");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, std::error_code(EISDIR, std::generic_category()).message());
  EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json" / "inside"));
  EXPECT_EQ(dir.files_starting(""), std::vector<std::string>{"settings.json"});
  // The lock is usable again and the next write goes through.
  EXPECT_EQ(write_file_atomic(dir.path() / "other.json", "{}"), std::nullopt);
}

TEST(AtomicWrite, FolderThatCannotBeMade) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_TRUE(write_file_atomic(dir.path() / "file" / "settings.json", "{}"));
  EXPECT_EQ(dir.read("file"), "x");
}

// A write that the system refuses (file size limit) takes its temporary file
// away and leaves the target as it was: on a full disk, every retry would
// leave one more. Run in a child, whose limit is its own.
TEST(AtomicWrite, WriteErrorRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempDir dir;
  dir.write("settings.json", "old");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto err = write_file_atomic(dir.path() / "settings.json", std::string(4096, 'x'));
    ::_exit(err && *err == std::error_code(EFBIG, std::generic_category()).message() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("settings.json"), "old");
  EXPECT_EQ(dir.files_starting("settings.tmp" + std::to_string(pid) + "-").size(), 0u);
}

// The id of a process that has ended.
pid_t gone_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(AtomicWrite, StaleTemporariesAreRemoved) {
  TempDir dir;
  const std::string gone = std::to_string(gone_pid()), self = std::to_string(::getpid()),
                    live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed_all, removed_for_settings;
  };
  const Case cases[] = {
      {"settings.tmp" + gone + "-0", true, true},
      {"settings.tmp" + self + "-3", true, true},
      {"settings.tmp" + live + "-1", false, false},  // a write still running elsewhere
      {"0123456789abcdef.tmp" + gone + "-7", true, false},
      {"settings.json", false, false},
      {"notes.tmp", false, false},
      {"a.tmp12x-1", false, false},
      {"a.tmp" + gone + "-", false, false},
  };
  for (bool all : {false, true}) {
    for (const Case& c : cases) dir.write(c.name, "x");
    remove_stale_temporaries(dir.path(), all ? fs::path() : dir.path() / "settings.json");
    for (const Case& c : cases)
      EXPECT_EQ(!fs::exists(dir.path() / c.name), all ? c.removed_all : c.removed_for_settings) << c.name;
  }
}

// A user's file: a writer killed at any moment leaves at most a temporary that
// the next write of that file removes, and the file always reads whole.
TEST(AtomicWrite, UnnamedTemporaryLeavesNothingBesideTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "song.tavrik";
  const std::string a(300000, 'a'), b(200000, 'b');
  ASSERT_EQ(write_file_atomic(target, a, TempFile::Unnamed), std::nullopt);
  for (int round = 0; round < 30; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
      for (int i = 0;; ++i) write_file_atomic(target, i % 2 ? a : b, TempFile::Unnamed);
    ::usleep(static_cast<useconds_t>(500 * (round % 10)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string now = dir.read("song.tavrik");
    ASSERT_TRUE(now == a || now == b) << "round " << round;
  }
  dir.write("other.tmp" + std::to_string(gone_pid()) + "-0", "not ours");
  ASSERT_EQ(write_file_atomic(target, a, TempFile::Unnamed), std::nullopt);
  EXPECT_EQ(dir.files_starting("song"), std::vector<std::string>{"song.tavrik"});
  EXPECT_EQ(dir.files_starting("other").size(), 1u);
}

// The temporary names are predictable: links planted at every name this
// process could use next are replaced, never written through.
TEST(AtomicWrite, LinksAtTheTemporaryNamesAreNotFollowed) {
  TempDir dir;
  dir.write("victim", "keep me");
  const fs::path target = dir.path() / "settings.json";
  constexpr std::uint64_t kPlanted = 5000;
  for (std::uint64_t n = 0; n < kPlanted; ++n)
    fs::create_symlink(dir.path() / "victim", temp_path_for(target, static_cast<std::uint32_t>(::getpid()), n));
  ASSERT_EQ(write_file_atomic(target, "{\"new\":1}"), std::nullopt);
  EXPECT_EQ(dir.read("victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(dir.read("settings.json"), "{\"new\":1}");
  // The write met one of the links (its name is gone), so the check above counted.
  EXPECT_EQ(dir.files_starting("settings.tmp").size(), kPlanted - 1);

  // The stems file's fixed temporary name likewise.
  fs::create_symlink(dir.path() / "victim", dir.path() / "x.stm.tmp");
  EXPECT_EQ(write_through_temp(dir.path() / "x.stm.tmp", dir.path() / "x.stm", "stems"), std::nullopt);
  EXPECT_EQ(dir.read("victim"), "keep me");
  EXPECT_EQ(dir.read("x.stm"), "stems");
  EXPECT_FALSE(fs::exists(dir.path() / "x.stm.tmp"));
}

TEST(AtomicWrite, WriterForRecords) {
  TempDir dir;
  FileWriter w = atomic_file_writer();
  EXPECT_EQ(w(dir.path() / "x.json", "1"), std::nullopt);
  EXPECT_EQ(dir.read("x.json"), "1");
}

}  // namespace
}  // namespace tavrik
