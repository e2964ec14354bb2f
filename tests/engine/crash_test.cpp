// A process that saves its settings in a loop is killed at random moments;
// the settings file must always read whole and hold one of the saved records.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "engine/settings_store.h"
#include "model/file_io.h"
#include "support.h"

namespace tavrik {
namespace {

Settings variant(int i) {
  Settings s = default_settings();
  s.lang = i % 2 ? "en" : "vi";
  s.midiPort = std::string(static_cast<std::size_t>(2000 + 3000 * (i % 2)), static_cast<char>('a' + i % 2));
  s.latencyMs = i % 2 ? 12.5 : 0.0;
  for (int k = 0; k < 50 + 40 * (i % 2); ++k) s.keys["0123456789abcdef/p" + std::to_string(k) + "/t1"] = "n:16:" + std::to_string(36 + k);
  return s;
}

[[noreturn]] void save_forever(const std::filesystem::path& dir) {
  EngineState engine(dir, variant(0));
  for (int i = 1;; ++i) {
    engine.settings.set(variant(i));
    save_settings(engine);
  }
}

TEST(SettingsCrash, KilledWhileSavingLeavesAWholeFile) {
  TempDir dir;
  const Settings a = variant(0), b = variant(1);
  {
    EngineState engine(dir.path(), a);
    save_settings(engine);
  }
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  for (int round = 0; round < 200; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) save_forever(dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    auto text = read_whole_file(dir.path() / "settings.json");
    ASSERT_TRUE(text) << "round " << round;
    auto read = read_settings_text(*text);
    ASSERT_TRUE(read.ok()) << "round " << round << ": " << read.error();
    ASSERT_TRUE(*read == a || *read == b) << "round " << round;
  }
  // Only temporary files of killed writers may remain beside the file.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "settings.json" || name.rfind("settings.tmp", 0) == 0) << name;
  }
}

}  // namespace
}  // namespace tavrik
